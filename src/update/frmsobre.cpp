/*
 * Builds a fixed 506×262 About dialog laid out with absolute geometry. A read-only text area is
 * filled from modelo, with the version and date put in. An optional warning strip appears for a
 * published version whose signature failed, and a button row sits below. The site and update
 * buttons are enabled only when the vendor data supports them. Their clicks go to openWebSite,
 * which opens the address through the replaceable abridorWeb, and to iniciaAtualizador.
 */
#include "update/frmsobre.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/programversion.h"
#include "update/tavexupdate.h"

namespace tavex {
namespace {
// "- " repeated 38 times is 76 characters; trimming drops the final space, leaving 75.
QString separador() {
  return QStringLiteral("- ").repeated(38).trimmed();
}
}  // namespace

// A function-local static built on first use; it is returned by reference, so an assigned
// replacement stays in effect for the rest of the process.
std::function<bool(const QString&)>& TfrmSobre::abridorWeb() {
  static std::function<bool(const QString&)> abridor = [](const QString& endereco) {
    return QDesktopServices::openUrl(QUrl(endereco, QUrl::TolerantMode));
  };
  return abridor;
}

bool openWebSite(const QString& endereco) {
  if (endereco.trimmed().isEmpty())
    return false;
  return TfrmSobre::abridorWeb()(enderecoWeb(endereco));
}

// The lines are joined with newlines. The empty line after the date gives a blank line before the
// separator.
QString TfrmSobre::modelo(const std::optional<VendorSettings>& fornecedor) {
  QStringList linhas{separador(),
                     QStringLiteral("tavexSound"),
                     QStringLiteral("Versão: [versao]"),
                     QStringLiteral("Data: [data]"),
                     QString(),
                     separador()};
  // The maker block needs a non-empty makerName. makerContact is then added even if empty, which
  // gives a blank line; makerSite is added only when set.
  if (fornecedor && !fornecedor->makerName.isEmpty()) {
    linhas << QStringLiteral("Desenvolvido por %1").arg(fornecedor->makerName);
    linhas << fornecedor->makerContact;
    if (!fornecedor->makerSite.isEmpty())
      linhas << fornecedor->makerSite;
  } else {
    linhas << QStringLiteral("Dados do desenvolvedor não configurados nesta instalação.");
  }
  linhas << separador()
         << QStringLiteral(
                "O tavexSound grava as reuniões da Câmara diretamente em MP3, a partir de "
                "qualquer fonte de som ligada ao computador. Exporta as gravações para WMA, WAV "
                "ou MP3 em outras taxas, grava-as em CD ou DVD e guarda, para cada reunião, o "
                "número, a data, a classificação e as observações da ata, que podem ser "
                "pesquisados a qualquer momento.")
         << separador();
  return linhas.join(QLatin1Char('\n'));
}

QString TfrmSobre::avisoSemAssinatura(const QString& versao) {
  // The text comes from the vendor's database: kept short, and shown as plain text.
  QString v = versao.simplified();
  // simplified turns newlines and runs of spaces into single spaces, keeping the strip on one
  // line. A 25-character version becomes 19 characters plus an ellipsis.
  if (v.size() > 20)
    v = v.left(19) + QChar(0x2026);
  return QStringLiteral(
             "Há uma versão nova (%1), mas a assinatura não confere; avise o fornecedor.")
      .arg(v);
}

TfrmSobre::TfrmSobre(const std::optional<VendorSettings>& fornecedor, const QString& pastaPrograma,
                     QWidget* parent)
    : TfrmBaseDialogo(parent), fornecedor_(fornecedor), pasta_(pastaPrograma) {
  setWindowTitle(QStringLiteral("Sobre o tavexSound"));
  setFixedSize(506, 262);
  QFont f;
  f.setFamilies(
      {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
  f.setPixelSize(11);
  setFont(f);
  setObjectName(QStringLiteral("frmSobre"));
  const QColor titulo = palette().color(QPalette::Active, QPalette::Highlight);
  // The background runs from the palette's highlight lightened to 150% down to the highlight
  // itself.
  setStyleSheet(QStringLiteral("#frmSobre { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                               "stop:0 %1, stop:1 %2); }")
                    .arg(titulo.lighter(150).name(), titulo.name()));

  mmoDetalhes = new QPlainTextEdit(this);
  mmoDetalhes->setReadOnly(true);
  mmoDetalhes->setFrameShape(QFrame::NoFrame);
  mmoDetalhes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoDetalhes->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; color: black; }"));
  mmoDetalhes->setGeometry(0, 0, 506, 225);
  QString texto = modelo(fornecedor_);
  // Only the first of each, as the template intends.
  texto.replace(texto.indexOf(QStringLiteral("[versao]")), 8, STR_VERSAO);
  texto.replace(texto.indexOf(QStringLiteral("[data]")), 6, STR_DATA);
  mmoDetalhes->setPlainText(texto);

  lblAviso = new QLabel(this);
  lblAviso->setTextFormat(Qt::PlainText);
  lblAviso->setStyleSheet(
      QStringLiteral("QLabel { background: #fff4d6; color: #7a3b00; padding-left: 6px; }"));
  lblAviso->hide();
  const QString semAssinatura = versaoPublicadaSemAssinatura();
  if (!semAssinatura.isEmpty()) {
    // The text area gives up its bottom 22 pixels (203 to 225) to the warning, so the button row
    // at 225 stays in place.
    mmoDetalhes->setGeometry(0, 0, 506, 203);
    lblAviso->setGeometry(0, 203, 506, 22);
    lblAviso->setText(avisoSemAssinatura(semAssinatura));
    lblAviso->show();
  }

  btnAtualizar = new QPushButton(QStringLiteral("Procurar por Atualizações"), this);
  btnSite = new QPushButton(QStringLiteral("Visitar site do Desenvolvedor"), this);
  btnFechar = new QPushButton(QStringLiteral("Fechar"), this);
  btnSite->setEnabled(fornecedor_ && !fornecedor_->makerSite.trimmed().isEmpty());
  btnAtualizar->setEnabled(fornecedor_ && fornecedor_->updatesConfigured());
  auto* linha = new QWidget(this);
  linha->setGeometry(0, 225, 506, 37);
  auto* botoes = new QHBoxLayout(linha);
  botoes->setContentsMargins(8, 5, 8, 6);
  botoes->addWidget(btnAtualizar);
  botoes->addWidget(btnSite);
  botoes->addStretch();
  botoes->addWidget(btnFechar);
  // With auto-default off everywhere and Fechar as the default, Enter closes the dialog instead of
  // pressing whichever button has focus.
  for (QPushButton* b : {btnAtualizar, btnSite, btnFechar})
    b->setAutoDefault(false);
  btnFechar->setDefault(true);

  connect(btnAtualizar, &QPushButton::clicked, this, &TfrmSobre::btnAtualizarClick);
  connect(btnSite, &QPushButton::clicked, this, &TfrmSobre::btnSiteClick);
  connect(btnFechar, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmSobre::btnAtualizarClick() {
  // A missing or unsigned updater: nothing happens, as the Part of the alert has it.
  if (fornecedor_)
    iniciaAtualizador(pasta_, *fornecedor_);
}

// The button is disabled without a non-blank site, and openWebSite also refuses a blank address.
void TfrmSobre::btnSiteClick() {
  if (fornecedor_)
    openWebSite(fornecedor_->makerSite);
}

}  // namespace tavex
