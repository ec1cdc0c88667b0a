/*
 * Builds and runs a fixed-size tabbed settings dialog in one of three modes. The constructor first
 * creates every tab's widgets. The mode then picks which tabs are visible and which stores are
 * read: the owner record through dmDados->con, cfg.ini for the connection and backup password, and
 * the per-station transcription preferences file. Every tab has its own Salvar/Cancelar pair, and
 * each Salvar runs the same salvarAlteracoes. That method checks everything the mode covers before
 * it writes back to the same stores the mode read. A refused save keeps the dialog open with the
 * offending field focused.
 */
#include "settings/configuracoes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>

#include "audio/atalhosglobais.h"
#include "audio/platform/audiotypes.h"
#include "audio/platform/dxaudioin.h"
#include "common/cfgini.h"
#include "common/cripttexto.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/proprietario.h"

namespace tavex {
namespace {

// Built once, at static initialisation, from the same two limits that tamanhoBlocoWav enforces, so
// the message always states the range the check applies.
const QString kMensagemBlocoWav =
    QStringLiteral("O tamanho do bloco WAV deve ser um número inteiro de %1 a %2.")
        .arg(kBlocoWavMinimo)
        .arg(kBlocoWavMaximo);

// Characters of a password that cfg.ini cannot keep: the scrambler gives them back as another
// one, so the stored password would silently differ from the typed one.
QString caracteresNaoGravaveis(const QString& senha) {
  // Each character is scrambled on its own and unscrambled again; a character that does not come
  // back unchanged is collected. The contains test keeps each offender once, in order of first
  // appearance. An empty password yields an empty string and passes.
  QString fora;
  for (QChar c : senha) {
    const QString sozinho(c);
    if (CriptTexto(false, CriptTexto(true, sozinho)) != sozinho && !fora.contains(c))
      fora += c;
  }
  return fora;
}

QString mensagemSenha(const QString& fora,
                      const QString& qual = QStringLiteral("do banco de dados")) {
  QStringList nomes;
  // A space is written as a word because a quoted blank would look like an empty pair of quotes in
  // the warning; every other character is quoted. The default qualifier is the database
  // password's; the backup check passes its own.
  for (QChar c : fora)
    nomes << (c == QLatin1Char(' ') ? QStringLiteral("espaço") : QStringLiteral("\"%1\"").arg(c));
  return QStringLiteral(
             "A senha %1 contém caracteres que não podem ser gravados no arquivo de "
             "configuração: %2.")
      .arg(qual, nomes.join(QStringLiteral(", ")));
}

QLineEdit* novoCampo(int tamanhoMaximo, const QString& texto = QString()) {
  // The text is given before the cap is set, and Qt cuts a line edit's text to its maximum length.
  // So an initial value, or any later setText such as a value loaded from the database, longer
  // than the cap is shortened to it.
  auto* campo = new QLineEdit(texto);
  campo->setMaxLength(tamanhoMaximo);
  return campo;
}

QComboBox* novaLista(const QStringList& itens) {
  auto* lista = new QComboBox;
  lista->setEditable(false);
  lista->addItems(itens);
  // Long device names must not widen the fixed dialog.
  lista->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // With AdjustToMinimumContentsLengthWithIcon, the combo asks for room for about 8 characters
  // instead of its longest item.
  lista->setMinimumContentsLength(8);
  return lista;
}

QStringList taxasDeBits() {
  QStringList itens;
  // One item per array entry, in array order, so a list index is also the array index; the
  // settings store these indices, not the kbps values.
  for (int kbps : audio::ARRAY_DESIRED_BITRATE)
    itens << QStringLiteral("%1kbps").arg(kbps);
  return itens;
}

QLabel* rotulo(const QString& texto, QWidget* campo) {
  auto* label = new QLabel(texto);
  // The buddy lets the label's mnemonic move focus to the field it names.
  label->setBuddy(campo);
  return label;
}

// A stored position outside the list leaves the list without a selection.
void selecionaIndice(QComboBox* lista, int indice) {
  // For example, a stored index of 11 on a list of 5 items, or -1, both end as -1, with no item
  // selected.
  lista->setCurrentIndex(indice >= 0 && indice < lista->count() ? indice : -1);
}

}  // namespace

std::optional<int> tamanhoBlocoWav(const QString& texto) {
  // Surrounding blanks are allowed, but every remaining character must be an ASCII digit. So " 512
  // " gives 512, while "+512", "5 12" or "512.0" are refused before parsing.
  const QString numero = texto.trimmed();
  if (numero.isEmpty())
    return std::nullopt;
  for (QChar c : numero)
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
      return std::nullopt;
  bool inteiro = false;
  // The digit scan cannot catch overflow: a long run of digits fails toInt, and inteiro then comes
  // back false.
  const int valor = numero.toInt(&inteiro, 10);
  // Both limits are inclusive.
  if (!inteiro || valor < kBlocoWavMinimo || valor > kBlocoWavMaximo)
    return std::nullopt;
  return valor;
}

TfrmConfiguracoes::TfrmConfiguracoes(Modo modo, QWidget* parent)
    : TfrmBaseDialogo(parent), modo_(modo) {
  setWindowTitle(QStringLiteral("Configurações do sistema"));
  // All six tabs are always created, whatever the mode, because the loaders and salvarAlteracoes
  // use their widgets directly.
  pgcConfiguracoes = new QTabWidget(this);
  tabGravacao = criaTabGravacao();
  tabExportacao = criaTabExportacao();
  tabBackup = criaTabBackup();
  tabBanco = criaTabBanco();
  tabProprietario = criaTabProprietario();
  tabTranscricao = criaTabTranscricao();
  pgcConfiguracoes->addTab(tabGravacao, QStringLiteral("Gravação"));
  pgcConfiguracoes->addTab(tabExportacao, QStringLiteral("Exportação"));
  pgcConfiguracoes->addTab(tabBackup, QStringLiteral("Backup"));
  pgcConfiguracoes->addTab(tabBanco, QStringLiteral("Banco de Dados"));
  pgcConfiguracoes->addTab(tabProprietario, QStringLiteral("Proprietário"));
  pgcConfiguracoes->addTab(tabTranscricao, QStringLiteral("Transcrição"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(pgcConfiguracoes);

  // The size is taken while every tab is still visible, so hiding tabs for a restricted mode does
  // not shrink the dialog. It is never smaller than 484x304.
  const QSize hint = sizeHint();
  setFixedSize(qMax(484, hint.width()), qMax(304, hint.height()));

  // Hides every tab except aba; the widgets of hidden tabs still exist and keep their construction
  // defaults.
  auto somente = [this](QWidget* aba) {
    for (int i = 0; i < pgcConfiguracoes->count(); ++i)
      pgcConfiguracoes->setTabVisible(i, pgcConfiguracoes->widget(i) == aba);
    pgcConfiguracoes->setCurrentWidget(aba);
  };
  // Connection mode reads only cfg.ini's connection through carregaBanco below. The other tabs
  // stay at their defaults, and salvarAlteracoes in this mode writes only the connection.
  if (modo_ == Modo::ConfiguracaoConexao) {
    somente(tabBanco);
    edtBancoHost->setFocus();
  } else if (modo_ == Modo::Transcricao) {
    setWindowTitle(QStringLiteral("Configurações - Transcrição"));
    somente(tabTranscricao);
    lblTranscricaoPessoal->show();
    carregaTranscricao();
    // Nothing shared is read: not even cfg.ini's password reaches the form.
    return;
  } else {
    // carregaDispositivos must run before carregaProprietario, because the stored device name is
    // looked up among the items it adds.
    pgcConfiguracoes->setCurrentWidget(tabGravacao);
    edtGravacaoLocalServidor->setFocus();
    carregaDispositivos();
    carregaProprietario();
    // The stored password fills both fields so that an untouched form passes the match check when
    // saved.
    const QString senhaBackup = readBackupPassword(cfgIniPath());
    edtBackupSenha->setText(senhaBackup);
    edtBackupSenhaConfirmacao->setText(senhaBackup);
    carregaTranscricao();
  }
  carregaBanco();
}

TfrmConfiguracoes::~TfrmConfiguracoes() = default;

// The new buttons are handed back through the reference parameters, so each tab keeps its own
// pair. Each Salvar saves every tab the mode covers, not just the tab it sits on.
QWidget* TfrmConfiguracoes::botoes(QPushButton*& salvar, QPushButton*& cancelar) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch();
  cancelar = new QPushButton(QStringLiteral("Cancelar"));
  salvar = new QPushButton(QStringLiteral("Salvar"));
  for (QPushButton* botao : {cancelar, salvar}) {
    // Enter in a field must neither save nor cancel by surprise.
    botao->setAutoDefault(false);
    botao->setMinimumWidth(80);
    layout->addWidget(botao);
  }
  connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
  connect(salvar, &QPushButton::clicked, this, &TfrmConfiguracoes::salvarClick);
  return row;
}

// The picker opens at the field's current text. An empty result, such as a cancelled picker,
// leaves the field as it was; a chosen folder is shown with native separators.
QWidget* TfrmConfiguracoes::campoPasta(QLineEdit* campo, QToolButton*& escolher,
                                       const QString& titulo) {
  auto* linha = new QWidget;
  auto* layout = new QHBoxLayout(linha);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  escolher = new QToolButton;
  escolher->setText(QStringLiteral("..."));
  escolher->setToolTip(titulo);
  layout->addWidget(campo, 1);
  layout->addWidget(escolher);
  connect(escolher, &QToolButton::clicked, this, [this, campo, titulo] {
    const QString pasta = dialogs().chooseFolder(titulo, campo->text());
    if (!pasta.isEmpty()) {
      campo->setText(QDir::toNativeSeparators(pasta));
      campo->setFocus();
    }
  });
  return linha;
}

// Returns true to let the save go on and false to refuse it. Cases: empty, ask; an existing
// folder, true at once; an existing non-folder, warn and refuse; missing, offer to create it.
// Declining still saves the path, and only a failed mkpath refuses.
bool TfrmConfiguracoes::confirmaPasta(QWidget* aba, QLineEdit* campo, const QString& qual,
                                      const QString& semEla) {
  const QString pasta = campo->text().trimmed();
  // The tab and field are shown before any dialog, so the question refers to a field the user can
  // see.
  auto mostra = [&] {
    pgcConfiguracoes->setCurrentWidget(aba);
    campo->setFocus();
  };
  if (pasta.isEmpty()) {
    mostra();
    return dialogs().ask(
        QStringLiteral("A pasta %1 não foi definida: sem ela não é possível %2. Deseja salvar "
                       "assim mesmo?")
            .arg(qual, semEla));
  }
  if (QFileInfo(pasta).isDir())
    return true;
  mostra();
  if (QFileInfo::exists(pasta)) {
    dialogs().warn(QStringLiteral("\"%1\" não é uma pasta. Escolha a pasta %2.")
                       .arg(QDir::toNativeSeparators(pasta), qual));
    return false;
  }
  // A network path of the terminals may be out of reach from this station: saving it anyway
  // stays possible.
  if (!dialogs().ask(QStringLiteral("A pasta %1, \"%2\", não existe. Deseja criá-la agora?")
                         .arg(qual, QDir::toNativeSeparators(pasta))))
    return true;
  // mkpath also creates any missing parent folders and is true when the folder already exists.
  if (!QDir().mkpath(pasta)) {
    dialogs().warn(QStringLiteral("Não foi possível criar a pasta \"%1\". Verifique o caminho e "
                                  "as permissões, ou escolha outra pasta.")
                       .arg(QDir::toNativeSeparators(pasta)));
    return false;
  }
  return true;
}

QWidget* TfrmConfiguracoes::criaTabGravacao() {
  auto* tab = new QWidget;
  edtGravacaoLocalServidor = novoCampo(200);
  edtGravacaoLocalTerminais = novoCampo(200);
  // Starts empty; only carregaDispositivos, run in the normal mode, fills it.
  cmbGravacaoDispositivo = novaLista({});
  // The two bit-depth items come from the first two ARRAY_BITDEPTH entries; the stored value is
  // the index 0 or 1.
  cmbGravacaoQualidade = novaLista(
      {QString::number(audio::ARRAY_BITDEPTH[0]), QString::number(audio::ARRAY_BITDEPTH[1])});
  cmbGravacaoBitrate = novaLista(taxasDeBits());
  cmbGravacaoFormato =
      novaLista({QStringLiteral("MP3"), QStringLiteral("WMA"), QStringLiteral("WAV")});
  selecionaIndice(cmbGravacaoQualidade, 0);
  // Default bitrate index 11 goes through selecionaIndice, so it ends with no selection if
  // taxasDeBits has fewer than 12 items.
  selecionaIndice(cmbGravacaoBitrate, 11);
  selecionaIndice(cmbGravacaoFormato, 0);

  auto* grupo = new QGroupBox(QStringLiteral("  Captação de Áudio / Qualidade  "));
  auto* grade = new QGridLayout(grupo);
  grade->addWidget(rotulo(QStringLiteral("Dispositivo / Placa"), cmbGravacaoDispositivo), 0, 0);
  grade->addWidget(cmbGravacaoDispositivo, 0, 1, 1, 3);
  grade->addWidget(rotulo(QStringLiteral("Profundidade de bits (Bit Depth)"), cmbGravacaoQualidade),
                   1, 0);
  grade->addWidget(cmbGravacaoQualidade, 1, 1);
  grade->addWidget(rotulo(QStringLiteral("Taxa de bits"), cmbGravacaoBitrate), 1, 2);
  grade->addWidget(cmbGravacaoBitrate, 1, 3);
  // Recordings are always MP3; the format setting is kept but not offered.
  lblGravacaoFormato = rotulo(QStringLiteral("Formato / Extensão"), cmbGravacaoFormato);
  grade->addWidget(lblGravacaoFormato, 2, 0);
  grade->addWidget(cmbGravacaoFormato, 2, 1);
  // The hidden list still loads and saves gravFormato, so a stored value survives a save
  // unchanged.
  lblGravacaoFormato->hide();
  cmbGravacaoFormato->hide();
  grade->setColumnStretch(1, 1);
  grade->setColumnStretch(3, 1);

  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(rotulo(QStringLiteral("Local onde os arquivos de áudio serão  armazenados - "
                                          "Máquina que esta gravando"),
                           edtGravacaoLocalServidor));
  layout->addWidget(campoPasta(edtGravacaoLocalServidor, btnGravacaoLocalServidor,
                               QStringLiteral("Pasta onde os arquivos de áudio são gravados")));
  layout->addWidget(rotulo(QStringLiteral("Local na rede dos arquivos de áudio para serem "
                                          "ouvidos por terminais:"),
                           edtGravacaoLocalTerminais));
  layout->addWidget(campoPasta(edtGravacaoLocalTerminais, btnGravacaoLocalTerminais,
                               QStringLiteral("Pasta dos arquivos de áudio para os terminais")));
  layout->addWidget(grupo);
  layout->addStretch();
  layout->addWidget(botoes(btnGravacaoSalvar, btnGravacaoCancelar));
  return tab;
}

QWidget* TfrmConfiguracoes::criaTabExportacao() {
  auto* tab = new QWidget;
  edtExportacaoLocal = novoCampo(200);
  // Index 0 means the default name pattern and index 1 a user-defined one;
  // cmbExportacaoFilenameChange maps the index to the state of the example field.
  cmbExportacaoFilename =
      novaLista({QStringLiteral("Padrão do sistema"), QStringLiteral("Definido pelo usuário")});
  cmbExportacaoFilename->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  edtExportacaoExemplo = novoCampo(100, kPadraoNomeExportacao);
  // The example field stays locked until the user-defined option is chosen.
  edtExportacaoExemplo->setEnabled(false);
  cmbExportacaoMP3Bitrate = novaLista(taxasDeBits());
  cmbExportacaoWMABitrate = novaLista(taxasDeBits());
  // The block size is free text, checked only on save by tamanhoBlocoWav; 512 is the value before
  // any stored one is loaded.
  edtExportacaoWAVBlockSize = novoCampo(10, QStringLiteral("512"));
  selecionaIndice(cmbExportacaoMP3Bitrate, 2);
  selecionaIndice(cmbExportacaoWMABitrate, 2);
  // Connected before any loading, which is why carregaProprietario blocks this signal while it
  // sets the index.
  connect(cmbExportacaoFilename, &QComboBox::currentIndexChanged, this,
          &TfrmConfiguracoes::cmbExportacaoFilenameChange);

  auto* grupoNome = new QGroupBox(QStringLiteral("  Nome do Arquivo  "));
  auto* gradeNome = new QGridLayout(grupoNome);
  lblExportacaoExemplo = rotulo(QStringLiteral("Exemplo"), edtExportacaoExemplo);
  lblExportacaoExemplo->setEnabled(false);
  gradeNome->addWidget(rotulo(QStringLiteral("Nome do Arquivo"), cmbExportacaoFilename), 0, 0);
  gradeNome->addWidget(lblExportacaoExemplo, 0, 1);
  gradeNome->addWidget(cmbExportacaoFilename, 1, 0);
  gradeNome->addWidget(edtExportacaoExemplo, 1, 1);
  gradeNome->setColumnStretch(1, 1);

  auto* grupoFormato = new QGroupBox(QStringLiteral("  Formato / Extensão / Qualidade  "));
  auto* linhaFormato = new QHBoxLayout(grupoFormato);
  const struct {
    const char* titulo;
    const char* rotulo;
    QWidget* campo;
  } formatos[] = {
      {"  MP3 ", "Taxa de bits", cmbExportacaoMP3Bitrate},
      {"  WMA ", "Taxa de bits", cmbExportacaoWMABitrate},
      {"  WAV ", "Tamanho do Bloco", edtExportacaoWAVBlockSize},
  };
  // Each row of the table becomes a small titled group holding a label and its field, and the
  // groups share the row's width equally.
  for (const auto& formato : formatos) {
    auto* grupo = new QGroupBox(QString::fromUtf8(formato.titulo));
    auto* coluna = new QVBoxLayout(grupo);
    coluna->addWidget(rotulo(QString::fromUtf8(formato.rotulo), formato.campo));
    coluna->addWidget(formato.campo);
    linhaFormato->addWidget(grupo, 1);
  }

  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(rotulo(QStringLiteral("Local onde os arquivos EXPORTADOS serão salvos:"),
                           edtExportacaoLocal));
  layout->addWidget(campoPasta(edtExportacaoLocal, btnExportacaoLocal,
                               QStringLiteral("Pasta dos arquivos exportados")));
  layout->addWidget(grupoNome);
  layout->addWidget(grupoFormato);
  layout->addStretch();
  layout->addWidget(botoes(btnExportacaoSalvar, btnExportacaoCancelar));
  return tab;
}

QWidget* TfrmConfiguracoes::criaTabBackup() {
  auto* tab = new QWidget;
  // The three radio buttons are auto-exclusive once they share grupoAutomacao as parent; checking
  // the first one guarantees exactly one is on.
  rbtBackupAoFechar = new QRadioButton(QStringLiteral("Ao final de cada execução do sistema"));
  rbtBackupSemana = new QRadioButton(QStringLiteral("Uma vez por semana"));
  rbtBackupMes = new QRadioButton(QStringLiteral("Uma vez por mês"));
  rbtBackupAoFechar->setChecked(true);
  chkBackupEstrutura = new QCheckBox(QStringLiteral("Estrutura do banco de Dados"));
  chkBackupRegistros = new QCheckBox(QStringLiteral("Registros do banco de Dados"));
  chkBackupAudio = new QCheckBox(QStringLiteral("Arquivos de Audio"));
  chkBackupConfirmar =
      new QCheckBox(QStringLiteral("Exigir confirmação antes de iniciar o backup"));
  edtBackupFilename = novoCampo(100, QStringLiteral("Backup-tavexSound-"));
  chkBackupDataHora = new QCheckBox(QStringLiteral("Data e Hora"));
  chkBackupUsuario = new QCheckBox(QStringLiteral("Usuário logado"));

  auto* grupoAutomacao = new QGroupBox(QStringLiteral("  Automação  "));
  auto* gradeAutomacao = new QGridLayout(grupoAutomacao);
  gradeAutomacao->addWidget(rbtBackupAoFechar, 0, 0);
  gradeAutomacao->addWidget(rbtBackupSemana, 1, 0);
  gradeAutomacao->addWidget(rbtBackupMes, 2, 0);
  gradeAutomacao->addWidget(chkBackupEstrutura, 0, 1);
  gradeAutomacao->addWidget(chkBackupRegistros, 1, 1);
  gradeAutomacao->addWidget(chkBackupAudio, 2, 1);
  gradeAutomacao->addWidget(chkBackupConfirmar, 3, 0, 1, 2);

  auto* grupoNome = new QGroupBox(QStringLiteral("  Formato / Nome  "));
  auto* gradeNome = new QGridLayout(grupoNome);
  gradeNome->addWidget(rotulo(QStringLiteral("Nome do Arquivo"), edtBackupFilename), 0, 0);
  // A plain label heading both checkboxes, so it has no buddy.
  gradeNome->addWidget(new QLabel(QStringLiteral("Acrescentar ao nome")), 0, 1, 1, 2);
  gradeNome->addWidget(edtBackupFilename, 1, 0);
  gradeNome->addWidget(chkBackupDataHora, 1, 1);
  gradeNome->addWidget(chkBackupUsuario, 1, 2);
  gradeNome->setColumnStretch(0, 1);

  edtBackupSenha = novoCampo(100);
  campoDeSenha(edtBackupSenha);
  edtBackupSenhaConfirmacao = novoCampo(100);
  campoDeSenha(edtBackupSenhaConfirmacao);
  auto* grupoSenha = new QGroupBox(QStringLiteral("  Senha dos arquivos de backup  "));
  auto* gradeSenha = new QGridLayout(grupoSenha);
  gradeSenha->addWidget(rotulo(QStringLiteral("Senha"), edtBackupSenha), 0, 0);
  gradeSenha->addWidget(rotulo(QStringLiteral("Confirmação"), edtBackupSenhaConfirmacao), 0, 1);
  gradeSenha->addWidget(edtBackupSenha, 1, 0);
  gradeSenha->addWidget(edtBackupSenhaConfirmacao, 1, 1);
  auto* dicaSenha =
      new QLabel(QStringLiteral("Sem senha, os arquivos são gravados sem criptografia."));
  // Disabled labels show greyed, marking them as hints rather than inputs.
  dicaSenha->setEnabled(false);
  gradeSenha->addWidget(dicaSenha, 2, 0, 1, 2);

  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(grupoAutomacao);
  layout->addWidget(grupoNome);
  layout->addWidget(grupoSenha);
  layout->addStretch();
  layout->addWidget(botoes(btnBackupSalvar, btnBackupCancelar));
  return tab;
}

QWidget* TfrmConfiguracoes::criaTabBanco() {
  auto* tab = new QWidget;
  auto* group = new QGroupBox(QStringLiteral("  Conexão  "));
  auto* grid = new QGridLayout(group);
  edtBancoHost = new QLineEdit;
  edtBancoUsuario = new QLineEdit;
  edtBancoSenha = new QLineEdit;
  campoDeSenha(edtBancoSenha);
  // The port is kept and saved as text; nothing here checks that it is a number.
  edtBancoPorta = new QLineEdit(QStringLiteral("3306"));
  const struct {
    const char* label;
    QLineEdit* edit;
    const char* hint;
  } rows[] = {
      {"Host / Servidor", edtBancoHost, "Ex: servidor ou 192.168.0.10"},
      {"Usuário", edtBancoUsuario, "Ex: root"},
      {"Senha", edtBancoSenha, "Verifique com o administrador da rede"},
      {"Porta", edtBancoPorta, "Padrão 3306"},
  };
  int r = 0;
  // Each row fills row r: label in column 0, field in 1, greyed hint in 2; only the field column
  // stretches.
  for (const auto& row : rows) {
    grid->addWidget(rotulo(QString::fromUtf8(row.label), row.edit), r, 0);
    grid->addWidget(row.edit, r, 1);
    auto* hint = new QLabel(QString::fromUtf8(row.hint));
    hint->setEnabled(false);
    grid->addWidget(hint, r, 2);
    ++r;
  }
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(group);
  layout->addStretch();
  layout->addWidget(botoes(btnBancoSalvar, btnBancoCancelar));
  return tab;
}

QWidget* TfrmConfiguracoes::criaTabProprietario() {
  auto* tab = new QWidget;
  edtProprietarioCnpj = novoCampo(20);
  // The tax id is the vendor's key for this installation: shown, never written here.
  edtProprietarioCnpj->setReadOnly(true);
  // The base colour is set to the window colour so the read-only field looks different from the
  // editable ones.
  QPalette somenteLeitura = edtProprietarioCnpj->palette();
  somenteLeitura.setColor(QPalette::Base, somenteLeitura.color(QPalette::Window));
  edtProprietarioCnpj->setPalette(somenteLeitura);
  edtProprietarioNome = novoCampo(150);
  edtProprietarioEndereco = novoCampo(150);
  edtProprietarioBairro = novoCampo(100);
  edtProprietarioCidade = novoCampo(100);
  edtProprietarioEstado = novoCampo(2);
  // Room for three wide "W" glyphs plus 16 px of frame, enough for the two-letter field without
  // stretching it.
  edtProprietarioEstado->setMaximumWidth(
      edtProprietarioEstado->fontMetrics().horizontalAdvance(QStringLiteral("WWW")) + 16);
  edtProprietarioFone = novoCampo(20);
  edtProprietarioEmail = novoCampo(100);

  auto* grupo = new QGroupBox(QStringLiteral("  Dados do Proprietário  "));
  auto* grade = new QGridLayout(grupo);
  // The label goes in column coluna and the field spans largura columns from coluna + 1. Nome and
  // Endereço use 3, covering columns 1 to 3 across both halves.
  auto linha = [&](int r, const char* texto, QLineEdit* campo, int coluna, int largura) {
    grade->addWidget(rotulo(QString::fromUtf8(texto), campo), r, coluna);
    grade->addWidget(campo, r, coluna + 1, 1, largura);
  };
  linha(0, "Cnpj", edtProprietarioCnpj, 0, 1);
  linha(0, "Fone", edtProprietarioFone, 2, 1);
  linha(1, "Nome", edtProprietarioNome, 0, 3);
  linha(2, "Endereço", edtProprietarioEndereco, 0, 3);
  linha(3, "Bairro", edtProprietarioBairro, 0, 1);
  linha(3, "Cidade", edtProprietarioCidade, 2, 1);
  linha(4, "Estado", edtProprietarioEstado, 0, 1);
  linha(4, "E-mail", edtProprietarioEmail, 2, 1);
  grade->setColumnStretch(1, 1);
  grade->setColumnStretch(3, 2);

  auto* grupoInternet = new QGroupBox(QStringLiteral("  Internet  "));
  chkPublicarNovasAtas = new QCheckBox(QStringLiteral("Publicar automaticamente as novas atas"));
  (new QVBoxLayout(grupoInternet))->addWidget(chkPublicarNovasAtas);

  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(grupo);
  layout->addWidget(grupoInternet);
  layout->addStretch();
  layout->addWidget(botoes(btnProprietarioSalvar, btnProprietarioCancelar));
  return tab;
}

void TfrmConfiguracoes::carregaDispositivos() {
  // The device reader is kept in dxAudioIn_, so it lives as long as the dialog.
  dxAudioIn_ = std::make_unique<audio::TDXAudioIn>();
  for (int i = 0; i < dxAudioIn_->DeviceCount(); ++i)
    cmbGravacaoDispositivo->addItem(dxAudioIn_->DeviceName(i));
  // The index is cleared after filling so the placeholder below is shown, not the first device.
  cmbGravacaoDispositivo->setCurrentIndex(-1);
  // Nothing chosen records from the system's default: the list says which one that is.
  const int padrao = dxAudioIn_->DefaultDeviceNumber();
  // A negative default device number is taken to mean that no capture device exists.
  cmbGravacaoDispositivo->setPlaceholderText(
      padrao < 0 ? QStringLiteral("Nenhum dispositivo de captação encontrado")
                 : QStringLiteral("Padrão do sistema: %1").arg(dxAudioIn_->DeviceName(padrao)));
}

void TfrmConfiguracoes::carregaProprietario() {
  // Every owner-record column is read in one call and spread over four tabs: owner data,
  // recording, export and backup.
  const Proprietario p = Proprietario::carrega(dmDados->con);
  edtProprietarioCnpj->setText(p.cnpj);
  edtProprietarioFone->setText(p.fone);
  edtProprietarioNome->setText(p.nome);
  edtProprietarioEndereco->setText(p.endereco);
  edtProprietarioBairro->setText(p.bairro);
  edtProprietarioCidade->setText(p.cidade);
  edtProprietarioEstado->setText(p.estado);
  edtProprietarioEmail->setText(p.email);

  edtGravacaoLocalServidor->setText(p.pasta);
  edtGravacaoLocalTerminais->setText(p.pastaEstacao);
  const QString dispositivo = p.gravDispositivo;
  // Qt::MatchFixedString compares without case. A stored device that is no longer present gives
  // -1, leaving the list on the placeholder, and a later save then stores an empty name.
  cmbGravacaoDispositivo->setCurrentIndex(
      dispositivo.isEmpty() ? -1
                            : cmbGravacaoDispositivo->findText(dispositivo, Qt::MatchFixedString));
  selecionaIndice(cmbGravacaoFormato, p.gravFormato);
  selecionaIndice(cmbGravacaoQualidade, p.gravQualidade);
  selecionaIndice(cmbGravacaoBitrate, p.gravBitrate);

  edtExportacaoLocal->setText(p.pastaExportacao);
  edtExportacaoExemplo->setText(p.expoNome);
  {
    // The blocker stops the change handler from running with index 0 and overwriting the loaded
    // name. For example, a stored name equal to kPadraoNomeExportacao selects index 0, and any
    // other name selects 1.
    const QSignalBlocker bloqueio(cmbExportacaoFilename);
    cmbExportacaoFilename->setCurrentIndex(
        edtExportacaoExemplo->text() != kPadraoNomeExportacao ? 1 : 0);
  }
  // Called by hand to set the enabled state. With index 1 it leaves the loaded text alone; with
  // index 0 the text already equals the default.
  cmbExportacaoFilenameChange();
  selecionaIndice(cmbExportacaoMP3Bitrate, p.expoMp3Bitrate);
  selecionaIndice(cmbExportacaoWMABitrate, p.expoWmaBitrate);
  edtExportacaoWAVBlockSize->setText(QString::number(p.expoWavBlocksize));

  // 1 means weekly and 2 monthly; 0 or any unexpected value falls back to backup at the end of
  // each run.
  switch (p.bakQuando) {
    case 1:
      rbtBackupSemana->setChecked(true);
      break;
    case 2:
      rbtBackupMes->setChecked(true);
      break;
    default:
      rbtBackupAoFechar->setChecked(true);
  }
  // The flags are stored as integers, and only exactly 1 counts as checked.
  chkBackupEstrutura->setChecked(p.bakEstrutura == 1);
  chkBackupRegistros->setChecked(p.bakDados == 1);
  chkBackupAudio->setChecked(p.bakAudio == 1);
  chkBackupConfirmar->setChecked(p.bakConfirmar == 1);
  edtBackupFilename->setText(p.bakNome);
  chkBackupDataHora->setChecked(p.bakDataHora == 1);
  chkBackupUsuario->setChecked(p.bakUsuario == 1);
  chkPublicarNovasAtas->setChecked(p.pubAutomatica == 1);
}

void TfrmConfiguracoes::carregaBanco() {
  const ConnectionSettings s = readConnectionSettings(cfgIniPath());
  // The port field takes readPortText's text rather than a value from the parsed settings struct.
  const QString portText = readPortText(cfgIniPath());
  edtBancoHost->setText(s.host);
  edtBancoUsuario->setText(s.user);
  edtBancoSenha->setText(s.password);
  edtBancoPorta->setText(portText);
}

void TfrmConfiguracoes::cmbExportacaoFilenameChange() {
  // Switching from the user-defined option back to 0 discards the typed name in favour of the
  // default; choosing 1 keeps whatever text is there.
  const int modo = cmbExportacaoFilename->currentIndex();
  if (modo == 0)
    edtExportacaoExemplo->setText(kPadraoNomeExportacao);
  edtExportacaoExemplo->setEnabled(modo == 1);
  lblExportacaoExemplo->setEnabled(modo == 1);
}

TfrmConfiguracoes::Salvamento TfrmConfiguracoes::salvarAlteracoes() {
  // Every refusal comes before the first write, so a refused save stores nothing.
  auto recusa = [&](QWidget* aba, QWidget* campo, const QString& mensagem) {
    pgcConfiguracoes->setCurrentWidget(aba);
    campo->setFocus();
    dialogs().warn(mensagem);
    return Salvamento::Recusado;
  };
  if (modo_ == Modo::Transcricao) {
    // verifica returns one message per problem; an empty list means the keys are usable. All
    // messages go in one warning, with focus on the first key field.
    const QStringList teclas = TAtalhosGlobais::verifica(transcricaoDigitada().teclas);
    if (!teclas.isEmpty())
      return recusa(tabTranscricao, edtTranscricaoTeclas[0], teclas.join(QLatin1Char('\n')));
    // Transcription mode writes only the station file: no cfg.ini, no database, no folder checks.
    transcricaoDigitada().grava(arquivoTranscricao);
    return Salvamento::Salvo;
  }
  // Set only in the normal mode, and dereferenced only under the same test further down.
  std::optional<int> blocoWav;
  if (modo_ == Modo::Normal) {
    blocoWav = tamanhoBlocoWav(edtExportacaoWAVBlockSize->text());
    if (!blocoWav)
      return recusa(tabExportacao, edtExportacaoWAVBlockSize, kMensagemBlocoWav);
    if (edtBackupSenha->text() != edtBackupSenhaConfirmacao->text())
      return recusa(tabBackup, edtBackupSenhaConfirmacao,
                    QStringLiteral("A senha dos arquivos de backup e a sua confirmação não "
                                   "conferem."));
    const QString foraBackup = caracteresNaoGravaveis(edtBackupSenha->text());
    if (!foraBackup.isEmpty())
      return recusa(tabBackup, edtBackupSenha,
                    mensagemSenha(foraBackup, QStringLiteral("dos arquivos de backup")));
  }
  // The database password is checked in both the normal and the connection modes, because
  // salvaBanco runs in both.
  const QString fora = caracteresNaoGravaveis(edtBancoSenha->text());
  if (!fora.isEmpty())
    return recusa(tabBanco, edtBancoSenha, mensagemSenha(fora));
  // Each folder names only what stops without it.
  if (modo_ == Modo::Normal &&
      !(confirmaPasta(tabGravacao, edtGravacaoLocalServidor, QStringLiteral("de gravação"),
                      QStringLiteral("gravar nem importar áudio")) &&
        confirmaPasta(tabGravacao, edtGravacaoLocalTerminais, QStringLiteral("dos terminais"),
                      QStringLiteral("ouvir as gravações nem conferir os seus arquivos")) &&
        confirmaPasta(tabExportacao, edtExportacaoLocal, QStringLiteral("de exportação"),
                      QStringLiteral("exportar áudio"))))
    return Salvamento::Recusado;

  if (modo_ == Modo::Normal) {
    // A key taken twice, or held by another program now, would not work while transcribing.
    const QStringList teclas = TAtalhosGlobais::verifica(transcricaoDigitada().teclas);
    if (!teclas.isEmpty())
      return recusa(tabTranscricao, edtTranscricaoTeclas[0], teclas.join(QLatin1Char('\n')));
  }

  // Write order: owner record, connection, backup password, transcription file.
  // carregaDadosCliente runs last, after the owner record has been written.
  if (modo_ == Modo::Normal)
    salvaProprietario(*blocoWav);
  salvaBanco();
  if (modo_ == Modo::Normal) {
    writeBackupPassword(cfgIniPath(), edtBackupSenha->text());
    transcricaoDigitada().grava(arquivoTranscricao);
    carregaDadosCliente(dmDados->con);
  }
  return Salvamento::Salvo;
}

void TfrmConfiguracoes::salvaProprietario(int blocoWav) {
  // Built fresh from the widgets. Lists are stored by index and checkboxes as 1 or 0, and a field
  // not assigned here keeps Proprietario's default.
  Proprietario p;
  p.nome = edtProprietarioNome->text();
  p.endereco = edtProprietarioEndereco->text();
  p.cidade = edtProprietarioCidade->text();
  p.estado = edtProprietarioEstado->text();
  p.fone = edtProprietarioFone->text();
  p.pasta = edtGravacaoLocalServidor->text();
  p.email = edtProprietarioEmail->text();
  p.bairro = edtProprietarioBairro->text();
  p.pastaEstacao = edtGravacaoLocalTerminais->text();
  // No selection stores an empty name, which the device list presents as the system default.
  p.gravDispositivo = cmbGravacaoDispositivo->currentIndex() < 0
                          ? QString()
                          : cmbGravacaoDispositivo->currentText();
  p.gravFormato = cmbGravacaoFormato->currentIndex();
  p.gravQualidade = cmbGravacaoQualidade->currentIndex();
  p.gravBitrate = cmbGravacaoBitrate->currentIndex();
  p.pastaExportacao = edtExportacaoLocal->text();
  p.expoNome = edtExportacaoExemplo->text();
  p.expoMp3Bitrate = cmbExportacaoMP3Bitrate->currentIndex();
  p.expoWmaBitrate = cmbExportacaoWMABitrate->currentIndex();
  p.expoWavBlocksize = blocoWav;
  // The last branch gives 0 even if no radio button is checked.
  p.bakQuando = rbtBackupAoFechar->isChecked() ? 0
                : rbtBackupSemana->isChecked() ? 1
                : rbtBackupMes->isChecked()    ? 2
                                               : 0;
  p.bakEstrutura = chkBackupEstrutura->isChecked() ? 1 : 0;
  p.bakDados = chkBackupRegistros->isChecked() ? 1 : 0;
  p.bakAudio = chkBackupAudio->isChecked() ? 1 : 0;
  p.bakConfirmar = chkBackupConfirmar->isChecked() ? 1 : 0;
  p.bakNome = edtBackupFilename->text();
  p.bakDataHora = chkBackupDataHora->isChecked() ? 1 : 0;
  p.bakUsuario = chkBackupUsuario->isChecked() ? 1 : 0;
  p.pubAutomatica = chkPublicarNovasAtas->isChecked() ? 1 : 0;
  p.salva(dmDados->con);
}

QWidget* TfrmConfiguracoes::criaTabTranscricao() {
  auto* aba = new QWidget;
  auto* layout = new QVBoxLayout(aba);
  auto* grupo = new QGroupBox(QStringLiteral("  Teclas e pedal desta estação  "));
  auto* grade = new QGridLayout(grupo);
  spnTranscricaoRecuo = new QSpinBox;
  // 0 is shown as "Desligado" by the special value text; the upper bound comes from
  // PreferenciasTranscricao.
  spnTranscricaoRecuo->setRange(0, PreferenciasTranscricao::kRecuoMaximo);
  spnTranscricaoRecuo->setSuffix(QStringLiteral(" s"));
  spnTranscricaoRecuo->setSpecialValueText(QStringLiteral("Desligado"));
  spnTranscricaoRecuo->setToolTip(
      QStringLiteral("Ao continuar depois de uma pausa, a reprodução volta estes segundos"));
  grade->addWidget(new QLabel(QStringLiteral("Voltar ao continuar após pausa")), 0, 0);
  grade->addWidget(spnTranscricaoRecuo, 0, 1);
  for (int i = 0; i < kAcoesTranscricao; ++i) {
    auto* edt = new QKeySequenceEdit;
    edt->setToolTip(QStringLiteral("Pressione a tecla; funciona mesmo com outro programa em foco"));
    edtTranscricaoTeclas[size_t(i)] = edt;
    // The actions fill columns of three: action i goes to row i % 3 + 1 and column pair (i / 3) *
    // 2. For example, i = 4 lands in row 2, with its label in column 2 and its edit in column 3.
    grade->addWidget(new QLabel(nomeAcao(AcaoTranscricao(i))), (i % 3) + 1, (i / 3) * 2);
    grade->addWidget(edt, (i % 3) + 1, (i / 3) * 2 + 1);
  }
  // One key each: the edit would otherwise wait for up to four.
  for (QKeySequenceEdit* edt : edtTranscricaoTeclas)
    connect(edt, &QKeySequenceEdit::keySequenceChanged, edt, [edt](const QKeySequence& k) {
      // k[0] is the first key combination recorded, so a second key pressed before the edit
      // finishes replaces the sequence with just the first.
      if (k.count() > 1)
        edt->setKeySequence(QKeySequence(k[0]));
    });
  cmbTranscricaoPedal = new QComboBox;
  grade->addWidget(new QLabel(QStringLiteral("Pedal (USB)")), 4, 0);
  grade->addWidget(cmbTranscricaoPedal, 4, 1, 1, 3);
  layout->addWidget(grupo);
  lblTranscricaoPessoal = new QLabel(
      QStringLiteral("Estas preferências são só suas, neste computador. As demais configurações "
                     "do sistema são alteradas por um administrador."));
  lblTranscricaoPessoal->setWordWrap(true);
  lblTranscricaoPessoal->hide();
  // Inserted above the group and shown only by the transcription mode in the constructor.
  layout->insertWidget(0, lblTranscricaoPessoal);
  lblTranscricaoAviso = new QLabel;
  lblTranscricaoAviso->setWordWrap(true);
  QString porque;
  // disponivel fills porque when global keys cannot work; the label stays hidden when there is
  // nothing to say.
  lblTranscricaoAviso->setText(TAtalhosGlobais::disponivel(&porque) ? QString() : porque);
  lblTranscricaoAviso->setVisible(!lblTranscricaoAviso->text().isEmpty());
  layout->addWidget(lblTranscricaoAviso);
  layout->addStretch();
  layout->addWidget(botoes(btnTranscricaoSalvar, btnTranscricaoCancelar));
  return aba;
}

void TfrmConfiguracoes::carregaTranscricao() {
  // Reads only the station file named by arquivoTranscricao; keys are kept there in PortableText
  // form.
  const PreferenciasTranscricao p = PreferenciasTranscricao::carrega(arquivoTranscricao);
  spnTranscricaoRecuo->setValue(p.recuoSegundos);
  for (int i = 0; i < kAcoesTranscricao; ++i)
    edtTranscricaoTeclas[size_t(i)]->setKeySequence(
        QKeySequence::fromString(p.teclas[size_t(i)], QKeySequence::PortableText));
  // Cleared first so a repeated load does not duplicate entries. Item 0, "(nenhum)", carries empty
  // data, and every pedal's data is its path.
  cmbTranscricaoPedal->clear();
  cmbTranscricaoPedal->addItem(QStringLiteral("(nenhum)"), QString());
  for (const DispositivoPedal& d : listaPedais())
    cmbTranscricaoPedal->addItem(d.nome + QStringLiteral(" - ") + d.caminho, d.caminho);
  // A pedal that is not plugged in now keeps its place, so saving does not forget it.
  if (!p.pedal.isEmpty() && cmbTranscricaoPedal->findData(p.pedal) < 0)
    cmbTranscricaoPedal->addItem(p.pedal + QStringLiteral(" (não conectado)"), p.pedal);
  // std::max keeps the index at 0 when no entry matches, so "(nenhum)" is selected. An empty
  // stored pedal also lands on 0.
  cmbTranscricaoPedal->setCurrentIndex(std::max(0, cmbTranscricaoPedal->findData(p.pedal)));
}

PreferenciasTranscricao TfrmConfiguracoes::transcricaoDigitada() const {
  // The reverse of carregaTranscricao, rebuilt from the widgets on each call. An empty key edit
  // gives an empty string, and the pedal is the selected item's path, empty for "(nenhum)".
  PreferenciasTranscricao p;
  p.recuoSegundos = spnTranscricaoRecuo->value();
  for (int i = 0; i < kAcoesTranscricao; ++i)
    p.teclas[size_t(i)] =
        edtTranscricaoTeclas[size_t(i)]->keySequence().toString(QKeySequence::PortableText);
  p.pedal = cmbTranscricaoPedal->currentData().toString();
  return p;
}

void TfrmConfiguracoes::salvaBanco() {
  // All four fields are passed exactly as typed, the port as text.
  writeConnectionSettings(cfgIniPath(), edtBancoHost->text(), edtBancoUsuario->text(),
                          edtBancoSenha->text(), edtBancoPorta->text());
}

void TfrmConfiguracoes::salvarClick() {
  // The dialog closes only on a completed save; a refusal leaves it open on the tab and field that
  // refusal showed.
  if (salvarAlteracoes() == Salvamento::Salvo)
    accept();
}

}  // namespace tavex
