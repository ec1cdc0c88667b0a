/*
 * Main window of the meeting-minutes sound program. It is a record form bound to the "ata" table,
 * with panels that show the record's audio file, a small player and the audio operations (record,
 * import, export, delete, burn). The constructor builds the layout and binds widgets to columns
 * through the binder. It then runs FormCreate, which upgrades the schema, loads the client data,
 * logs in and applies rights. The first show runs FormShow, which opens the table, installs the
 * dataset hooks and takes over the system's close. Each move to a record stops playback and starts
 * a background integrity check whose results reach the labels only when their record id and sender
 * still match. Audio operations post any pending edit, make sure no other station is recording the
 * same file, release the playing file and leave the file work to the ArquivosAta service.
 */
#include "app/frmprincipal.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSessionManager>
#include <QSlider>
#include <QSqlQuery>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "audio/gravacao.h"
#include "audio/marcacoes.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/audiotypes.h"
#include "audio/platform/durationprobe.h"
#include "audio/platform/dxaudioout.h"
#include "audio/verificasom.h"
#include "backup/backupsaida.h"
#include "backup/frmbackup.h"
#include "burn/gravarcddvd.h"
#include "common/escritaatomica.h"
#include "common/filedigest.h"
#include "common/programfolder.h"
#include "common/programversion.h"
#include "common/textosistema.h"
#include "common/vendorsettings.h"
#include "core/arquivosata.h"
#include "core/caminhoseguro.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/data/binder.h"
#include "core/data/dataset.h"
#include "core/data/dateedit.h"
#include "core/data/navigator.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/encerramento.h"
#include "core/errors.h"
#include "core/helpers.h"
#include "core/login.h"
#include "core/marcas.h"
#include "core/numeracao.h"
#include "core/proprietario.h"
#include "core/rascunhoata.h"
#include "core/schema.h"
#include "core/usuario.h"
#include "core/usuarios.h"
#include "search/frmpesquisa.h"
#include "settings/configuracoes.h"
#include "update/frmsobre.h"
#include "update/verificacoes.h"

namespace tavex {

namespace {

// A press anywhere on the track bar takes the thumb there, so a click seeks like a drag does.
class TrackBarStyle : public QProxyStyle {
 public:
  // Only the absolute-set hint is answered, and with the left button, so a left press places the
  // thumb under the pointer; every other hint comes from the base style.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
      return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// Colours of the integrity result: green when the digest matches (also the label's initial
// palette), blue when it differs, red for a missing, unreadable or failed check.
const QColor kVerde(0, 128, 0);
const QColor kAzul(0, 0, 255);
const QColor kVermelho(255, 0, 0);

}  // namespace

// The dataset and binder are made before the panels because criaDescricao and criaArquivo bind
// their widgets to columns as they create them. The connects come after the cria* calls that
// create the buttons they name.
TfrmPrincipal::TfrmPrincipal(QWidget* parent) : TfrmBaseSom(parent) {
  setWindowFlags(Qt::Window);

  // Made on the shared connection but not opened; abreAtas opens it when the window is first
  // shown.
  tblAtas =
      std::make_unique<Dataset>(dmDados->con, QStringLiteral("ata"), QStringLiteral("ATA_ID"));
  binder_ = std::make_unique<DataBinder>(*tblAtas);

  auto* body = new QGridLayout;
  // Description panel on the left across two rows, file and audio panels stacked on the right,
  // navigator and search button below; columns share the width 3 to 2.
  body->addWidget(criaDescricao(), 0, 0, 2, 1);
  body->addWidget(criaArquivo(), 0, 1);
  body->addWidget(criaAudio(), 1, 1);
  navPrincipal = new DBNavigator;
  navPrincipal->setDataset(tblAtas.get());
  body->addWidget(navPrincipal, 2, 0);
  btnPesquisar = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                 QStringLiteral("Pesquisa"));
  body->addWidget(btnPesquisar, 2, 1, Qt::AlignRight);
  body->setColumnStretch(0, 3);
  body->setColumnStretch(1, 2);
  body->setRowStretch(1, 1);

  sbrPrincipal = new QStatusBar;
  sbrPrincipal->setSizeGripEnabled(false);
  lblUsuario = new QLabel;
  lblUsuario->setMinimumWidth(180);
  sbrPrincipal->addWidget(lblUsuario);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(criaTopo());
  auto* margins = new QVBoxLayout;
  margins->setContentsMargins(8, 0, 8, 0);
  margins->addLayout(body);
  layout->addLayout(margins, 1);
  layout->addWidget(sbrPrincipal);
  // Never smaller than the controls need in this font: the status bar would be cut first.
  setMinimumSize(QSize(716, 489).expandedTo(minimumSizeHint()));
  resize(minimumSize());

  connect(btnConfiguracoes, &QToolButton::clicked, this, &TfrmPrincipal::btnConfiguracoesClick);
  connect(btnUsuarios, &QToolButton::clicked, this, &TfrmPrincipal::btnUsuariosClick);
  connect(btnSobre, &QToolButton::clicked, this, &TfrmPrincipal::btnSobreClick);
  connect(btnBackup, &QToolButton::clicked, this, &TfrmPrincipal::btnBackupClick);
  connect(btnPesquisar, &QPushButton::clicked, this, &TfrmPrincipal::btnPesquisarClick);
  connect(btnArquivoTocar, &QToolButton::clicked, this, &TfrmPrincipal::btnArquivoTocarClick);
  connect(btnArquivoParar, &QToolButton::clicked, this, &TfrmPrincipal::btnArquivoPararClick);
  connect(btnArquivoVoltar, &QToolButton::clicked, this, &TfrmPrincipal::btnArquivoVoltarClick);
  connect(btnArquivoAvancar, &QToolButton::clicked, this, &TfrmPrincipal::btnArquivoAvancarClick);
  connect(btnAudioGravar, &QPushButton::clicked, this, &TfrmPrincipal::btnAudioGravarClick);
  connect(btnAudioImportar, &QPushButton::clicked, this, &TfrmPrincipal::btnAudioImportarClick);
  connect(btnAudioExportar, &QPushButton::clicked, this, &TfrmPrincipal::btnAudioExportarClick);
  connect(btnAudioApagar, &QPushButton::clicked, this, &TfrmPrincipal::btnAudioApagarClick);
  connect(btnArquivoMarcacoes, &QPushButton::clicked, this,
          &TfrmPrincipal::btnArquivoMarcacoesClick);
  connect(btnAudioGravarCD, &QPushButton::clicked, this, &TfrmPrincipal::btnAudioGravarCDClick);
  // A press pauses (or resumes) the player while the thumb is dragged; the release restarts
  // playback at the time the thumb points to.
  connect(trkProgresso, &QSlider::sliderPressed, this, &TfrmPrincipal::trkProgressoMouseDown);
  connect(trkProgresso, &QSlider::sliderReleased, this, &TfrmPrincipal::trkProgressoMouseUp);
  // The file check vouches for the file's digest, not for its sound: a failure while playing is
  // told, not swallowed.
  connect(audioOut, &audio::TAudioOutput::OnThreadException, this, [this] {
    dialogs().error(
        textoParaOperador(QStringLiteral("Ocorreu um erro enquanto reproduzíamos o som: "),
                          audio::AudioError(audioOut->ExceptionMessage())));
  });

  // A dialog's push buttons take Enter by default; Enter in a record field must press none.
  for (QPushButton* b : findChildren<QPushButton*>())
    b->setAutoDefault(false);

  // Last, because it calls setArquivoValido and aplicaDireitos, which enable and disable buttons
  // that only exist once every panel has been built.
  FormCreate();
}

TfrmPrincipal::~TfrmPrincipal() = default;

// Title text built from the version and date constants, set as the window title in FormCreate.
QString TfrmPrincipal::caption() {
  return QStringLiteral("tavexSound - ") + STR_VERSAO + QStringLiteral(" - ") + STR_DATA;
}

// The header's buttons are stored in members that the constructor connects and aplicaDireitos
// enables, so this must run before both.
QWidget* TfrmPrincipal::criaTopo() {
  auto* top = new QWidget;
  top->setObjectName(QStringLiteral("pnlTopo"));
  // A plain QWidget paints no style-sheet background unless this attribute is set; without it the
  // gradient would not show.
  top->setAttribute(Qt::WA_StyledBackground, true);
  top->setStyleSheet(QStringLiteral(
      "#pnlTopo { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1f3f60, "
      "stop:1 #3b6f9e); } #pnlTopo QLabel { color: white; } #pnlTopo QToolButton { color: white; "
      "border: none; padding: 4px; } #pnlTopo QToolButton:hover { background: "
      "rgba(255,255,255,40); "
      "border-radius: 4px; } #pnlTopo QToolButton:disabled { color: #9fb3c8; }"));
  auto* logo = new QLabel;
  logo->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(40, 40));
  auto* title = new QLabel(QStringLiteral("tavexSound"));
  QFont titleFont = title->font();
  titleFont.setPointSize(20);
  titleFont.setBold(true);
  title->setFont(titleFont);
  auto* row = new QHBoxLayout(top);
  row->setContentsMargins(12, 6, 12, 6);
  row->addWidget(logo);
  row->addWidget(title);
  row->addStretch();
  const QSize iconSize(28, 28);
  // Captures row and iconSize by reference; it is only called inside this function, while both
  // still exist.
  auto button = [&](const QString& text, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton;
    b->setText(text);
    // Every picture drawn at the same size: a smaller one would lift its label above the others.
    QPixmap picture = style()->standardIcon(icon).pixmap(iconSize);
    // Only a picture that did not come at 28×28 is scaled, keeping its proportions. A 32×16
    // picture becomes 28×14 and is drawn below at y = (28 − 14) / 2 = 7 inside the transparent
    // square.
    if (picture.size() != iconSize)
      picture = picture.scaled(iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A transparent canvas of the full icon size, so every button's icon has the same dimensions
    // whatever the picture's shape.
    QPixmap square(iconSize);
    square.fill(Qt::transparent);
    QPainter(&square).drawPixmap((iconSize.width() - picture.width()) / 2,
                                 (iconSize.height() - picture.height()) / 2, picture);
    b->setIcon(QIcon(square));
    b->setIconSize(iconSize);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    row->addWidget(b);
    return b;
  };
  btnConfiguracoes = button(QStringLiteral("Configurações"), QStyle::SP_FileDialogDetailedView);
  btnUsuarios = button(QStringLiteral("Usuários"), QStyle::SP_DirHomeIcon);
  btnBackup = button(QStringLiteral("Backup"), QStyle::SP_DriveHDIcon);
  btnSobre = button(QStringLiteral("Sobre"), QStyle::SP_MessageBoxInformation);
  return top;
}

// The checkbox is stored through the two texts S and N of PUBLICA; S is also the value the insert
// hook writes when publication is automatic.
QGroupBox* TfrmPrincipal::criaDescricao() {
  auto* group = new QGroupBox(QStringLiteral("  Descrição  "));
  edtNumero = new QLineEdit;
  edtData = new NullableDateEdit;
  cmbClassificacao = new QComboBox;
  cmbClassificacao->addItems(
      {QStringLiteral("Ordinária"), QStringLiteral("Extraordinária"), QStringLiteral("Solene")});
  mmoObservacao = new QPlainTextEdit;
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(QStringLiteral("Número")), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Data")), 0, 1);
  grid->addWidget(edtNumero, 1, 0);
  grid->addWidget(edtData, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Classificação")), 2, 0, 1, 2);
  grid->addWidget(cmbClassificacao, 3, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Observações")), 4, 0, 1, 2);
  grid->addWidget(mmoObservacao, 5, 0, 1, 2);
  grid->setRowStretch(5, 1);
  chkPublica = new QCheckBox(QStringLiteral("Publicar na internet"));
  grid->addWidget(chkPublica, 6, 0, 1, 2);

  binder_->bind(edtNumero, QStringLiteral("NUMERO"));
  binder_->bind(edtData, QStringLiteral("DATA"));
  binder_->bind(cmbClassificacao, QStringLiteral("CLASSIFICACAO"));
  binder_->bind(mmoObservacao, QStringLiteral("OBSERVACAO"));
  binder_->bind(chkPublica, QStringLiteral("PUBLICA"), QStringLiteral("S"), QStringLiteral("N"));
  return group;
}

QGroupBox* TfrmPrincipal::criaArquivo() {
  auto* group = new QGroupBox(QStringLiteral("  Arquivo de Áudio  "));
  auto* grid = new QGridLayout(group);
  // Tight rows: at the window's minimum height every line keeps its full text height.
  grid->setVerticalSpacing(2);
  // Every value label is selectable, so the operator can copy a file name or size.
  auto value = [] {
    auto* l = new QLabel;
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A record's texts never resize the panels: the widths stay put from record to record.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
  };
  lblArquivoValor = value();
  lblDuracaoValor = value();
  lblTamanhoValor = value();
  lblFormatoValor = value();
  lblQualidadeValor = value();
  // Caption and value label pairs in display order. r counts the grid rows, so after these five
  // (rows 0–4) the integrity line takes row 5, the player buttons row 6 and the slider row 7.
  const std::pair<const char*, QLabel*> rows[] = {
      {"Arquivo:", lblArquivoValor},     {"Duração:", lblDuracaoValor},
      {"Tamanho:", lblTamanhoValor},     {"Formato:", lblFormatoValor},
      {"Qualidade:", lblQualidadeValor},
  };
  int r = 0;
  for (const auto& [caption, label] : rows) {
    grid->addWidget(new QLabel(QString::fromUtf8(caption)), r, 0);
    // Spans columns 1 to 5; column 5 is the one given stretch at the end, so the values take the
    // spare width.
    grid->addWidget(label, r, 1, 1, 5);
    ++r;
  }
  lblArquivoIntegridade = new QLabel(QStringLiteral("Verificar Integridade do arquivo:"));
  QFont bold = lblArquivoIntegridade->font();
  bold.setBold(true);
  lblArquivoIntegridade->setFont(bold);
  // As wide as its caption, so the result follows 4 pixels after it whatever the caption says.
  // Never squeezed below its text's height: the accent of "Íntegro" would be cut.
  lblArquivoIntegridade->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  lblArquivoIntegridadeValor = new QLabel;
  // Fixed, so the row never shifts, but never narrower than the longest result in this font.
  int largura = 124;
  for (const char* texto :
       {"Arquivo não encontrado", "Alterado (Importado)", "Íntegro (Importado)"})
    largura = std::max(
        largura,
        lblArquivoIntegridadeValor->fontMetrics().horizontalAdvance(QString::fromUtf8(texto)) + 4);
  lblArquivoIntegridadeValor->setFixedWidth(largura);
  lblArquivoIntegridadeValor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QPalette verde = lblArquivoIntegridadeValor->palette();
  verde.setColor(QPalette::WindowText, kVerde);
  lblArquivoIntegridadeValor->setPalette(verde);
  // As wide as its widest state, so checking a file never widens the panel.
  auto* linhaIntegridade = new QWidget;
  // Widest of the three captions the bold label shows: before a check, during one and after it.
  int legenda = 0;
  for (const char* texto : {"Verificar Integridade do arquivo:",
                            "Verificando integridade do arquivo...", "Integridade do arquivo:"})
    legenda = std::max(
        legenda, lblArquivoIntegridade->fontMetrics().horizontalAdvance(QString::fromUtf8(texto)));
  // Caption, the 4-pixel spacing and the result: a 220-pixel caption with a 144-pixel result gives
  // a minimum of 368.
  linhaIntegridade->setMinimumWidth(legenda + 4 + largura);
  auto* integrity = new QHBoxLayout(linhaIntegridade);
  integrity->setContentsMargins(0, 0, 0, 0);
  integrity->setSpacing(4);
  integrity->addWidget(lblArquivoIntegridade);
  integrity->addWidget(lblArquivoIntegridadeValor);
  integrity->addStretch();
  grid->addWidget(linhaIntegridade, r++, 0, 1, 6);

  btnArquivoVoltar = botaoPlayer(QStyle::SP_MediaSeekBackward, QStringLiteral("Voltar"));
  btnArquivoTocar = botaoPlayer(QStyle::SP_MediaPlay, QStringLiteral("Tocar"));
  btnArquivoAvancar = botaoPlayer(QStyle::SP_MediaSeekForward, QStringLiteral("Avançar"));
  btnArquivoParar = botaoPlayer(QStyle::SP_MediaStop, QStringLiteral("Parar"));
  btnArquivoMarcacoes = new QPushButton(QStringLiteral("Marcações"));
  auto* controls = new QHBoxLayout;
  for (QWidget* w :
       {static_cast<QWidget*>(btnArquivoVoltar), static_cast<QWidget*>(btnArquivoTocar),
        static_cast<QWidget*>(btnArquivoAvancar), static_cast<QWidget*>(btnArquivoParar)})
    controls->addWidget(w);
  controls->addStretch();
  controls->addWidget(btnArquivoMarcacoes);
  grid->addLayout(controls, r++, 0, 1, 6);
  // The range 0–100 is a percentage of TotalTime, converted back to seconds in
  // trkProgressoMouseUp; a tick marks every tenth.
  trkProgresso = new QSlider(Qt::Horizontal);
  trkProgresso->setRange(0, 100);
  trkProgresso->setTickInterval(10);
  trkProgresso->setTickPosition(QSlider::TicksBelow);
  // QWidget::setStyle does not take ownership, so the style is parented to the slider and deleted
  // with it.
  auto* trackStyle = new TrackBarStyle;
  trackStyle->setParent(trkProgresso);
  trkProgresso->setStyle(trackStyle);
  grid->addWidget(trkProgresso, r++, 0, 1, 6);
  grid->setColumnStretch(5, 1);

  // TAMANHO and TEMPO reach these labels through the getText functions abreAtas sets, not as raw
  // column values.
  binder_->bind(lblArquivoValor, QStringLiteral("NOMEARQUIVO"));
  binder_->bind(lblDuracaoValor, QStringLiteral("TEMPO"));
  binder_->bind(lblTamanhoValor, QStringLiteral("TAMANHO"));
  binder_->bind(lblFormatoValor, QStringLiteral("FORMATO"));
  binder_->bind(lblQualidadeValor, QStringLiteral("QUALIDADE"));
  return group;
}

// A column of left-aligned buttons; the final stretch keeps them at the top when the panel grows.
QGroupBox* TfrmPrincipal::criaAudio() {
  auto* group = new QGroupBox(QStringLiteral("  Áudio  "));
  auto* column = new QVBoxLayout(group);
  auto button = [&](const QString& text, QStyle::StandardPixmap icon) {
    auto* b = new QPushButton(style()->standardIcon(icon), text);
    b->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 8px;"));
    column->addWidget(b);
    return b;
  };
  btnAudioGravar = button(QStringLiteral("Gravar Audio"), QStyle::SP_DialogYesButton);
  btnAudioImportar =
      button(QStringLiteral("Importar de outro arquivo"), QStyle::SP_DialogOpenButton);
  btnAudioExportar =
      button(QStringLiteral("Exportar para outro arquivo"), QStyle::SP_DialogSaveButton);
  btnAudioApagar = button(QStringLiteral("Apagar arquivo gravado"), QStyle::SP_TrashIcon);
  btnAudioGravarCD = button(QStringLiteral("Gravar CD/DVD"), QStyle::SP_DriveCDIcon);
  column->addStretch();
  return group;
}

// The schema is upgraded before anything reads the tables. The player starts disabled until a
// check vouches for a file. Rights are applied only after a successful login, whose result is kept
// in logado_.
void TfrmPrincipal::FormCreate() {
  setWindowTitle(caption());
  // update2_0_0 runs with its own query before the remaining updates are processed.
  QSqlQuery upgradeQuery(dmDados->con);
  SchemaUpgrade upgrade(dmDados->con);
  upgrade.update2_0_0(upgradeQuery);
  upgrade.processaUpdates();
  carregaDadosCliente(dmDados->con);
  setArquivoValido(false);
  trackBarSom = trkProgresso;
  logado_ = showLogin();
  if (logado_)
    aplicaDireitos();
}

// A refused login returns false and leaves the user label empty; on success the status bar shows
// the name held in usuario.
bool TfrmPrincipal::showLogin() {
  TUser chosen;
  if (!showLoginDialog(chosen))
    return false;
  lblUsuario->setText(QStringLiteral("Usuario: ") + usuario.Nome);
  return true;
}

// Without admin rights the table is read-only and recording, import, deletion and user management
// are disabled; export, CD burning, backup and search stay available.
void TfrmPrincipal::aplicaDireitos() {
  const bool admin = usuario.Admin;
  tblAtas->setReadOnly(!admin);
  for (QWidget* w :
       {static_cast<QWidget*>(btnUsuarios), static_cast<QWidget*>(btnAudioGravar),
        static_cast<QWidget*>(btnAudioImportar), static_cast<QWidget*>(btnAudioApagar)})
    w->setEnabled(admin);
  // Every operator keeps their own transcription keys and pedal; the rest is the administrator's.
  btnConfiguracoes->setEnabled(true);
  btnConfiguracoes->setToolTip(admin ? QStringLiteral("Configurações do sistema")
                                     : QStringLiteral("Suas teclas e pedal de transcrição"));
}

// The flag is what play and btnArquivoMarcacoesClick test; the five player buttons follow it.
void TfrmPrincipal::setArquivoValido(bool valido) {
  FArquivoValido = valido;
  for (QWidget* w :
       {static_cast<QWidget*>(btnArquivoVoltar), static_cast<QWidget*>(btnArquivoTocar),
        static_cast<QWidget*>(btnArquivoAvancar), static_cast<QWidget*>(btnArquivoParar),
        static_cast<QWidget*>(btnArquivoMarcacoes)})
    w->setEnabled(valido);
}

// Called at the first show and again after a restore. Field settings and hooks are set after each
// open, and the final move to the last record is the one that fires AfterScroll, so its file gets
// checked.
void TfrmPrincipal::abreAtas() {
  tblAtas->close();
  // Opening moves to the first record; only the move to the last one is examined.
  tblAtas->AfterScroll = nullptr;
  tblAtas->open();
  // NUMERO and CLASSIFICACAO become required; four fields get accented labels.
  tblAtas->field(QStringLiteral("NUMERO")).required = true;
  tblAtas->field(QStringLiteral("NUMERO")).label = QStringLiteral("Número");
  tblAtas->field(QStringLiteral("CLASSIFICACAO")).required = true;
  tblAtas->field(QStringLiteral("CLASSIFICACAO")).label = QStringLiteral("Classificação");
  tblAtas->field(QStringLiteral("OBSERVACAO")).label = QStringLiteral("Observações");
  tblAtas->field(QStringLiteral("DATA")).label = QStringLiteral("Data");
  tblAtas->field(QStringLiteral("TAMANHO")).getText = textoTamanho;
  tblAtas->field(QStringLiteral("TEMPO")).getText = textoTempo;
  tblAtas->BeforeInsert = [this] { tblAtasBeforeInsert(); };
  tblAtas->AfterInsert = [this] { tblAtasAfterInsert(); };
  tblAtas->BeforeDelete = [this] { tblAtasBeforeDelete(); };
  tblAtas->AfterDelete = [this] { tblAtasAfterDelete(); };
  tblAtas->BeforeScroll = [this] { tblAtasBeforeScroll(); };
  tblAtas->AfterScroll = [this] { tblAtasAfterScroll(); };
  tblAtas->last();
}

// mostrada_ limits FormShow to the first show, so a later show does not reopen the table or
// connect the close signals twice.
void TfrmPrincipal::showEvent(QShowEvent* event) {
  TfrmBase::showEvent(event);
  if (!mostrada_) {
    mostrada_ = true;
    FormShow();
  }
}

void TfrmPrincipal::FormShow() {
  // Copies an import left half-way by a program that died (hidden, beside their final names).
  if (!pastaSom().isEmpty())
    removeTemporariosEsquecidos(pastaSom());
  abreAtas();
  // The system's close (the updater, a shutdown) and the desktop's logout close the window as
  // the clerk would, so nothing typed is lost and the backup at exit runs.
  auto* pedido = new PedidoDeEncerramento(this);
  connect(pedido, &PedidoDeEncerramento::pedido, this, &TfrmPrincipal::encerraPorPedido);
  // A desktop logout asks for data to be committed; it is handled like the system's close request.
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { encerraPorPedido(); });
  // The last chance at quit: an edit still open is posted or kept as a draft.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { guardaEdicaoPendente(); });
  // Deferred to the event loop so the window is on screen, and the table already open, when the
  // draft question appears.
  QTimer::singleShot(0, this, &TfrmPrincipal::ofereceRascunho);
  // The update check and the version report, when this installation has a vendor to ask.
  AlertUpdate = iniciaVerificacoes(this, programFolder(), dmDados ? dmDados->con : QSqlDatabase());
  edtNumero->setFocus();
}

// The last record is read as the highest number; FUltimoNumero carries it to the after-insert
// hook, which derives the new number from it.
void TfrmPrincipal::tblAtasBeforeInsert() {
  tblAtas->last();
  FUltimoNumero = tblAtas->value(QStringLiteral("NUMERO")).toString();
}

void TfrmPrincipal::tblAtasAfterInsert() {
  tblAtas->setValue(QStringLiteral("NUMERO"), proximoNumero(FUltimoNumero));
  // Automatic publication in the owner's settings ticks PUBLICA on every new record.
  if (Proprietario::carrega(dmDados->con).pubAutomatica == 1)
    tblAtas->setValue(QStringLiteral("PUBLICA"), QStringLiteral("S"));
}

// Playback of the record being left stops before the move, so a file is never heard under another
// record.
void TfrmPrincipal::tblAtasBeforeScroll() {
  btnArquivoPararClick();
}

// The size is not checked on a move (false); the result arrives later through the check thread's
// signals.
void TfrmPrincipal::tblAtasAfterScroll() {
  verificaArquivoSom(tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString(), false);
  // Not from inside the table's own move: the offer may edit the record.
  QTimer::singleShot(0, this, &TfrmPrincipal::ofereceGravacaoAvulsa);
  QTimer::singleShot(0, this, &TfrmPrincipal::ofereceMarcasPendentes);
}

// A throw here keeps the row. The first letter is lowered so the message reads on after the colon:
// "Esta ata…" becomes "esta ata…". Both the stored name and the name a new recording of this key
// would take are checked.
void TfrmPrincipal::tblAtasBeforeDelete() {
  const QString arquivo = tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString();
  // A meeting being recorded at another station keeps its record, and its file.
  const QString gravando = gravandoEmOutraEstacao(
      {arquivo, nomeArquivoGravacao(tblAtas->value(QStringLiteral("ATA_ID")).toLongLong())});
  if (!gravando.isEmpty())
    throw Error(QStringLiteral("A ata não foi excluída: ") + gravando.at(0).toLower() +
                gravando.mid(1));
  // The file of a record that is playing is released before the record goes.
  btnArquivoPararClick();
  // Carried to the after-delete hook; the file goes only once the row is gone.
  FArquivoExcluido = arquivo;
}

void TfrmPrincipal::tblAtasAfterDelete() {
  // Only once the row is gone: a refused delete must not cost the record its recording. A file
  // that is missing or cannot be deleted is no reason to keep the record either.
  if (!FArquivoExcluido.isEmpty())
    arquivos().apaga(FArquivoExcluido);
  // Cleared in every case, so a later delete never removes a name left from an earlier one.
  FArquivoExcluido.clear();
}

// Esc first cancels an edit in progress; with nothing in edit it closes the window.
void TfrmPrincipal::trataEsc() {
  if (tblAtas->active() && tblAtas->editing())
    tblAtas->cancel();
  else
    close();
}

// The window is hidden before the exit backup so it disappears while the backup runs. A backup
// failure is shown but never keeps the window open.
void TfrmPrincipal::closeEvent(QCloseEvent* event) {
  // Nothing typed is lost without the operator saying so.
  if (!salvaAoFechar(*tblAtas)) {
    event->ignore();
    return;
  }
  hide();
  try {
    backupAoSair(dmDados->con, pastaSom(), usuario.Nome);
  } catch (const std::exception& e) {
    showError(e);
  }
  TfrmBase::closeEvent(event);
}

// Administrators get the full settings; any other operator only the transcription mode.
void TfrmPrincipal::btnConfiguracoesClick() {
  TfrmConfiguracoes dialog(usuario.Admin ? TfrmConfiguracoes::Modo::Normal
                                         : TfrmConfiguracoes::Modo::Transcricao);
  openModal(dialog);
}

// The backup window is destroyed, and its answer read, before the table is reopened.
void TfrmPrincipal::btnBackupClick() {
  bool restaurou = false;
  {
    TfrmBackup janela;
    openModal(janela);
    restaurou = janela.restaurou();
  }
  // A restore closed the shared connection under the record table.
  if (restaurou || !tblAtas->active())
    abreAtas();
}

void TfrmPrincipal::btnUsuariosClick() {
  TfrmUsuarios window;
  openModal(window);
}

void TfrmPrincipal::btnSobreClick() {
  TfrmSobre window(readVendorSettings(vendorIniPath()), programFolder());
  openModal(window);
}

namespace {
// True only when the table is open and the current key equals id. A null key (a record being
// inserted) never matches: a check for record 12 that ends after a move to record 13 returns false
// and its result is dropped.
bool registroAtual(const Dataset& tabela, qint64 id) {
  if (!tabela.active())
    return false;
  const QVariant atual = tabela.value(QStringLiteral("ATA_ID"));
  return !atual.isNull() && atual.toLongLong() == id;
}
}  // namespace

// Disables the player and clears the previous result before cancelling earlier checks, so nothing
// from the old record stays enabled while the new check runs.
void TfrmPrincipal::verificaArquivoSom(const QString& pFileName, bool pVerificarTamanho) {
  setArquivoValido(false);
  TfrmBaseSom::verificaArquivoSom(pFileName, pVerificarTamanho);
  lblArquivoIntegridadeValor->clear();
  lblArquivoIntegridadeValor->setToolTip(QString());
  lblArquivoIntegridade->setText(QStringLiteral("Verificando integridade do arquivo..."));
  cancelaVerificacoes();
  // An empty name shows "Arquivo não encontrado" at once, with no thread and zero length.
  if (pFileName.isEmpty()) {
    // Nothing to hash, and a record being inserted has no key a result could be matched to.
    verificacaoAtual_ = nullptr;
    mostraIntegridade(QStringLiteral("Arquivo não encontrado"), kVermelho);
    TotalTime = 0;
    return;
  }
  // A name that leaves the folder is checked as no file at all.
  auto* verificacao =
      new TVerificaSomThread(caminhoNaPasta(pastaOuvir(), pFileName).caminho,
                             tblAtas->value(QStringLiteral("ATA_ID")).toLongLong(),
                             tblAtas->value(QStringLiteral("arquivo_md5")).toString(), this);
  connect(verificacao, &TVerificaSomThread::resultado, this, &TfrmPrincipal::verificacaoResultado);
  connect(verificacao, &TVerificaSomThread::naoEncontrado, this,
          &TfrmPrincipal::verificacaoNaoEncontrado);
  connect(verificacao, &TVerificaSomThread::ilegivel, this, &TfrmPrincipal::verificacaoIlegivel);
  // A failed check shows an error and puts the translated reason in the tooltip, under the same
  // record and sender test as the other results.
  connect(verificacao, &TVerificaSomThread::falhou, this,
          [this](qint64 id, const QString& mensagem) {
            if (!registroAtual(*tblAtas, id) || !daVerificacaoAtual())
              return;
            mostraIntegridade(QStringLiteral("Erro na verificação"), kVermelho);
            lblArquivoIntegridadeValor->setToolTip(emPortugues(mensagem));
          });
  // Kept so daVerificacaoAtual can tell this check's signals from those of a replaced one.
  verificacaoAtual_ = verificacao;
  // Started at low thread priority.
  verificacao->start(QThread::LowPriority);
}

// A direct call, with no sender, counts as current; only a queued signal from a replaced check is
// refused.
bool TfrmPrincipal::daVerificacaoAtual() const {
  // A check of the same record may have been replaced after its file changed; its queued result
  // is about the file as it was.
  return !sender() || sender() == verificacaoAtual_.data();
}

// Also switches the caption from "Verificando…" to its final text.
void TfrmPrincipal::mostraIntegridade(const QString& texto, const QColor& cor) {
  QPalette palette = lblArquivoIntegridadeValor->palette();
  palette.setColor(QPalette::WindowText, cor);
  lblArquivoIntegridadeValor->setPalette(palette);
  lblArquivoIntegridadeValor->setText(texto);
  lblArquivoIntegridade->setText(QStringLiteral("Integridade do arquivo:"));
}

// Either digest outcome enables the player, since both mean a readable file. Equal digests on an
// imported file show "Íntegro (Importado)" in green; different ones "Alterado" in blue. TotalTime
// takes the measured seconds.
void TfrmPrincipal::verificacaoResultado(qint64 id, const QString& md5Original, const QString& md5,
                                         int segundos) {
  if (!registroAtual(*tblAtas, id) || !daVerificacaoAtual())
    return;
  QString texto;
  QColor cor;
  if (md5 == md5Original) {
    texto = QStringLiteral("Íntegro");
    cor = kVerde;
  } else {
    texto = QStringLiteral("Alterado");
    cor = kAzul;
  }
  setArquivoValido(true);
  if (tblAtas->value(QStringLiteral("importado")).toInt() == 1)
    texto += QStringLiteral(" (Importado)");
  mostraIntegridade(texto, cor);
  TotalTime = segundos;
}

// A vanished file disables the player and zeroes the length used by the slider.
void TfrmPrincipal::verificacaoNaoEncontrado(qint64 id) {
  if (!registroAtual(*tblAtas, id) || !daVerificacaoAtual())
    return;
  setArquivoValido(false);
  mostraIntegridade(QStringLiteral("Arquivo não encontrado"), kVermelho);
  TotalTime = 0;
}

// Same as a missing file, with its own text.
void TfrmPrincipal::verificacaoIlegivel(qint64 id) {
  if (!registroAtual(*tblAtas, id) || !daVerificacaoAtual())
    return;
  setArquivoValido(false);
  mostraIntegridade(QStringLiteral("Arquivo ilegível"), kVermelho);
  TotalTime = 0;
}

// s is the start time in seconds. While no check has finished, the result label is still empty, so
// the operator is told to wait rather than that the file is invalid.
void TfrmPrincipal::play(int s) {
  if (!FArquivoValido) {
    dialogs().warn(
        lblArquivoIntegridadeValor->text().isEmpty()
            ? QStringLiteral("Aguarde enquanto a integridade do arquivo é verificada")
            : QStringLiteral("O arquivo de som associado a esta ata não é um arquivo válido"));
    return;
  }
  const CaminhoArquivo arquivo =
      caminhoNaPasta(pastaOuvir(), tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString());
  // The name is resolved inside the listening folder again; a refused path shows its reason and
  // nothing plays.
  if (!arquivo.aceito()) {
    dialogs().warn(arquivo.recusa);
    return;
  }
  // Playback stops before the input changes file; the start time is kept in FSeekPendente for when
  // output runs.
  audioOut->Stop(false);
  FSeekPendente = s;
  audioFileIn->setFileName(arquivo.caminho);
  // An intact file may still hold no sound this decoder can read.
  if (!audioFileIn->Valid()) {
    FSeekPendente = 0;
    dialogs().warn(QStringLiteral("O arquivo de som associado a esta ata não é um arquivo válido"));
    return;
  }
  audioOut->Run();
  updateControlesProgressoSom();
  tmrSom->start();
}

void TfrmPrincipal::btnArquivoTocarClick() {
  play(0);
}

void TfrmPrincipal::btnArquivoPararClick() {
  audioOut->Stop(false);
  trkProgresso->setValue(0);
  tmrSom->stop();
}

// Only while playing; a paused or stopped player ignores the jump.
void TfrmPrincipal::btnArquivoVoltarClick() {
  if (audioOut->Status() == audio::tosPlaying)
    audioOut->Jump(-50);
}

void TfrmPrincipal::btnArquivoAvancarClick() {
  if (audioOut->Status() == audio::tosPlaying)
    audioOut->Jump(50);
}

// Paused while the thumb is held; a paused player is resumed. Either way the release restarts
// playback at the thumb.
void TfrmPrincipal::trkProgressoMouseDown() {
  if (audioOut->Status() == audio::tosPlaying)
    audioOut->Pause();
  else if (audioOut->Status() == audio::tosPaused)
    audioOut->Resume();
}

void TfrmPrincipal::trkProgressoMouseUp() {
  // Percentage back to seconds with integer arithmetic: position 25 of 100 on a 600-second file
  // plays from 25 × 600 / 100 = 150. With TotalTime 0 it plays from 0.
  play(trkProgresso->sliderPosition() * TotalTime / trkProgresso->maximum());
}

// Playback stops first; the search window gets the table itself so it can move the form to a
// record it finds.
void TfrmPrincipal::btnPesquisarClick() {
  btnArquivoPararClick();
  TfrmPesquisa janela(this);
  janela.tblAtas = tblAtas.get();
  openModal(janela);
}

// ---- audio operations ----

namespace {

// A progress window fed by the record-file service, opened at its first report.
class ProgressoJanela {
 public:
  explicit ProgressoJanela(QString texto) : texto_(std::move(texto)) {}
  ArquivosAta::Progresso funcao() {
    return [this](qint64 feito, qint64 total) {
      if (!janela_)
        janela_ = dialogs().progress(texto_, total);
      if (janela_)
        janela_->setValue(feito);
      return true;
    };
  }

 private:
  QString texto_;
  std::unique_ptr<Progress> janela_;
};

// Shared by recording, import and the registration of an unregistered recording.
const QString kTextoDigest = QStringLiteral("Calculando o código de integridade do arquivo...");

// Shows the result's message only when it failed.
void mostraFalha(const Resultado& r) {
  if (!r.feito())
    dialogs().error(r.mensagem);
}

}  // namespace

// True when nothing was being edited or the post succeeded; a refused post is shown and stops the
// caller.
bool TfrmPrincipal::postaPendente() {
  if (!tblAtas->editing())
    return true;
  try {
    tblAtas->post();
    return true;
  } catch (const std::exception& e) {
    showError(e);
    return false;
  }
}

// True, after telling the operator, when there is no open, non-empty table or the current record
// has no key yet.
bool TfrmPrincipal::semRegistro() {
  if (!tblAtas->active() || tblAtas->isEmpty() ||
      tblAtas->value(QStringLiteral("ATA_ID")).isNull()) {
    dialogs().inform(QStringLiteral("Cadastre uma ata antes de trabalhar com o seu áudio."));
    return true;
  }
  return false;
}

// Stops playback and cancels the running check, so neither holds the file while it is replaced or
// deleted.
void TfrmPrincipal::liberaArquivo() {
  btnArquivoPararClick();
  cancelaVerificacoes();
}

void TfrmPrincipal::verificaNovamente() {
  verificaArquivoSom(tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString(), false);
}

// Built anew each call with the current sound folder and a length probe.
ArquivosAta TfrmPrincipal::arquivos() {
  // The probe tells the operator itself when it cannot read the length.
  return ArquivosAta(pastaSom(), [this](const QString& path) { return duracaoSegundos(path); });
}

// Quality from the owner row, or the text for -1, -1 when that row does not exist.
QString TfrmPrincipal::qualidadeGravacao() {
  // Read again, the way the recording window read them, so the text says what was recorded.
  const Proprietario p = Proprietario::carrega(dmDados->con);
  return p.linhaExiste ? textoQualidade(p.gravQualidade, p.gravBitrate) : textoQualidade(-1, -1);
}

// A failed measurement is shown and nothing is written; otherwise the columns are written to the
// current record, and a refused write is shown.
bool TfrmPrincipal::arquiva(const Arquivamento& r) {
  if (!r.feito()) {
    dialogs().error(r.mensagem);
    return false;
  }
  try {
    ArquivosAta::grava(*tblAtas, r.colunas);
    return true;
  } catch (const std::exception& e) {
    showError(e);
    return false;
  }
}

// The digest and length are measured under a progress window; a throw there leaves the record
// untouched.
bool TfrmPrincipal::arquivaGravacao(const ArquivosAta& servico, const QString& nome) {
  Arquivamento r;
  try {
    const QString qualidade = qualidadeGravacao();
    WaitCursor espera;
    ProgressoJanela progresso(kTextoDigest);
    r = servico.mede(nome, false, qualidade, progresso.funcao());
  } catch (const std::exception& e) {
    showError(e);
    return false;
  }
  // The marks first: their segments stay stored when the record refuses the columns, and a
  // later recovery of the file does not store them twice.
  ArquivamentoMarcas marcas;
  // Marks are filed only when the measurement succeeded, with the measured length as their limit.
  if (r.feito()) {
    try {
      marcas =
          servico.arquivaMarcas(dmDados->con, tblAtas->value(QStringLiteral("ATA_ID")).toLongLong(),
                                nome, r.colunas.tempo);
    } catch (const std::exception& e) {
      // The marks file stays beside the recording and is offered again at the next opening.
      dialogs().error(textoParaOperador(
          QStringLiteral("As marcações feitas durante a gravação não foram arquivadas como "
                         "trechos; elas continuam guardadas e serão oferecidas de novo quando "
                         "esta ata for aberta.\n"),
          e));
    }
  }
  // The columns are written whatever happened to the marks; the marks' error or warning is shown
  // afterwards.
  const bool arquivou = arquiva(r);
  if (!marcas.feito())
    dialogs().error(marcas.mensagem);
  else if (!marcas.mensagem.isEmpty())
    dialogs().warn(marcas.mensagem);
  return arquivou;
}

void TfrmPrincipal::btnAudioGravarClick() {
  // Any pending edit is posted first, so the record has a key and nothing typed is lost.
  if (!postaPendente() || semRegistro() || !pastaPronta(pastaSom(), QStringLiteral("de gravação")))
    return;
  const QString anterior = tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString();
  const ArquivosAta servico = arquivos();
  // Name a recording of this key takes; checked with the current file against recordings at other
  // stations.
  const QString alvo = nomeArquivoGravacao(tblAtas->value(QStringLiteral("ATA_ID")).toLongLong());
  const QString gravando = gravandoEmOutraEstacao({alvo, anterior});
  if (!gravando.isEmpty()) {
    dialogs().warn(gravando);
    return;
  }
  // Asked only when the record already has a file.
  if (!anterior.isEmpty() &&
      !dialogs().askDestructive(QStringLiteral(
          "Este registro já possui uma gravação. Se você gravar um novo arquivo, a gravação "
          "anterior será completamente apagada. Deseja continuar?")))
    return;
  // The recording may take the name of the file that is playing.
  liberaArquivo();
  QString path;
  bool gravou = false;
  {
    TfrmGravacao janela(this);
    janela.setFilename(servico.caminho(alvo).caminho);
    janela.setAtaId(tblAtas->value(QStringLiteral("ATA_ID")).toLongLong());
    openModal(janela);
    path = janela.filename();
    gravou = janela.gravou();
  }
  // A window closed without recording leaves the record as it was.
  const QString nome = QFileInfo(path).fileName();
  // The earlier file is removed only after the new one is filed, and only its failure is shown.
  if (gravou && !path.isEmpty() && arquivaGravacao(servico, nome))
    mostraFalha(servico.removeAnterior(anterior, nome));
  // Always run: liberaArquivo cancelled the previous check.
  verificaNovamente();
}

void TfrmPrincipal::btnAudioImportarClick() {
  if (!postaPendente() || semRegistro() || !pastaPronta(pastaSom(), QStringLiteral("de gravação")))
    return;
  const QString anterior = tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString();
  const bool tinhaArquivo = !anterior.isEmpty();
  if (tinhaArquivo &&
      !dialogs().askDestructive(QStringLiteral(
          "Este registro já possui uma gravação. Se você importar um novo arquivo, a gravação "
          "anterior será completamente apagada. Deseja continuar?")))
    return;
  FileRequest pedido;
  pedido.caption = QStringLiteral("Selecione o arquivo a ser importado");
  pedido.filter = QStringLiteral(
      "Qualquer arquivo reconhecido pelo sistema|*.mp3;*.wav;*.wma|Arquivos MP3|*.mp3|Arquivos "
      "WAV|*.wav|Arquivos WMA|*.wma");
  const QString origem = dialogs().openFile(pedido);
  // A cancelled dialog or a path that is not a regular file ends here with nothing changed.
  if (origem.isEmpty() || !QFileInfo(origem).isFile())
    return;
  const qint64 ataId = tblAtas->value(QStringLiteral("ATA_ID")).toLongLong();
  const ArquivosAta servico = arquivos();
  const QString alvo = nomeArquivoImportado(ataId, origem);
  // The imported name, the current file and this record's recording name are all checked, since
  // any of them may be in use elsewhere.
  const QString gravando = gravandoEmOutraEstacao({alvo, anterior, nomeArquivoGravacao(ataId)});
  if (!gravando.isEmpty()) {
    dialogs().warn(gravando);
    return;
  }
  liberaArquivo();
  Arquivamento r;
  try {
    ProgressoJanela copia(QStringLiteral("Importando o arquivo de áudio..."));
    WaitCursor espera;
    ProgressoJanela digest(kTextoDigest);
    // Copy, record, then the switch of the file: the order lives in the record-file service.
    r = servico.importa(*tblAtas, origem, copia.funcao(), digest.funcao());
  } catch (const std::exception& e) {
    dialogs().error(textoParaOperador(
        QStringLiteral("O arquivo não foi importado; a ata e o seu arquivo continuam como "
                       "estavam.\n"),
        e));
    verificaNovamente();
    return;
  }
  // Filed, even when the earlier file of another name could not go afterwards.
  const bool importou =
      r.feito() ||
      (r.colunas.nomeArquivo == tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString() &&
       r.colunas.md5 == tblAtas->value(QStringLiteral("arquivo_md5")).toString());
  mostraFalha(r);
  // The marks question comes only when a new file was filed over an earlier one.
  if (importou && !r.colunas.nomeArquivo.isEmpty() && tinhaArquivo &&
      dialogs().askDestructive(QStringLiteral(
          "O novo arquivo foi importado e sobrescreveu a gravação de som anterior. Deseja apagar "
          "também todas as marcações que o arquivo anterior tinha?"))) {
    try {
      ArquivosAta::apagaTrechos(dmDados->con,
                                tblAtas->value(QStringLiteral("ATA_ID")).toLongLong());
    } catch (const std::exception& e) {
      showError(e);
    }
  }
  verificaNovamente();
}

// Export needs a file name on an open table and a ready export folder.
void TfrmPrincipal::btnAudioExportarClick() {
  const QString nome =
      tblAtas->active() ? tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString() : QString();
  if (nome.isEmpty()) {
    dialogs().inform(QStringLiteral("A Ata atual não possui nenhuma gravação para ser exportada"));
    return;
  }
  if (!pastaPronta(pastaExportar(), QStringLiteral("de exportação")))
    return;
  const QString formato = tblAtas->value(QStringLiteral("FORMATO")).toString();
  FileRequest pedido;
  pedido.caption = QStringLiteral("Selecione o arquivo a ser exportado");
  // FORMATO "MP3" gives the filter "Arquivos MP3|*.mp3" and the default extension mp3.
  pedido.filter = QStringLiteral("Arquivos ") + formato + QStringLiteral("|*.") + formato.toLower();
  pedido.folder = pastaExportar();
  pedido.defaultExtension = formato.toLower();
  const QString destino = dialogs().saveFile(pedido);
  if (destino.isEmpty())
    return;
  ProgressoJanela progresso(QStringLiteral("Exportando o arquivo de áudio..."));
  mostraFalha(arquivos().exporta(nome, destino, progresso.funcao()));
}

void TfrmPrincipal::btnAudioApagarClick() {
  // A pending edit is posted before the file is touched; a refused post stops here.
  if (!postaPendente())
    return;
  const QString nome =
      tblAtas->active() ? tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString() : QString();
  if (nome.isEmpty())
    return;
  const ArquivosAta servico = arquivos();
  const QString gravando = gravandoEmOutraEstacao({nome});
  if (!gravando.isEmpty()) {
    dialogs().warn(gravando);
    return;
  }
  if (!dialogs().askDestructive(
          QStringLiteral("Se o arquivo for apagado, ele não poderá ser recuperado mais "
                         "tarde. Tem certeza que deseja excluir esse arquivo?")))
    return;
  liberaArquivo();
  try {
    // The record first, then the file: the order lives in the record-file service.
    mostraFalha(servico.apagaDaAta(*tblAtas));
  } catch (const std::exception& e) {
    dialogs().error(textoParaOperador(
        QStringLiteral("O arquivo não foi apagado; a ata e o seu arquivo continuam como "
                       "estavam.\n"),
        e));
  }
  verificaNovamente();
}

// Only with a file the check vouched for; playback stops before the marks window opens. The length
// limit is TEMPO truncated to whole seconds.
void TfrmPrincipal::btnArquivoMarcacoesClick() {
  if (!FArquivoValido)
    return;
  btnArquivoPararClick();
  TfrmMarcacoes janela(this);
  janela.setFilenameSom(tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString());
  janela.setIdMestre(tblAtas->value(QStringLiteral("ATA_ID")).toInt());
  janela.setTamanhoMaximo(int(tblAtas->value(QStringLiteral("TEMPO")).toDouble()));
  janela.setSessaoNumero(edtNumero->text());
  openModal(janela);
}

void TfrmPrincipal::btnAudioGravarCDClick() {
  TfrmGravarCdDvd janela;
  // The window is pre-checked for the current record only when one exists.
  if (tblAtas->active() && !tblAtas->isEmpty())
    janela.check(tblAtas->value(QStringLiteral("ATA_ID")).toLongLong());
  openModal(janela);
}

// An empty text means no other station is recording any of the names. A server failure returns a
// non-empty message, so every caller stops as if a recording were running.
QString TfrmPrincipal::gravandoEmOutraEstacao(const QStringList& nomes) {
  try {
    return GravacoesEmAndamento(dmDados->con).gravandoEmOutraEstacao(nomes);
  } catch (const std::exception& e) {
    // Without the server nobody can tell whether another station records: nothing is touched.
    return textoParaOperador(QStringLiteral("Não foi possível saber se o arquivo está sendo "
                                            "gravado em outra estação; nada foi alterado.\n"),
                             e);
  }
}

// Offered only to an administrator, on a saved record without a file that was not refused during
// this run.
void TfrmPrincipal::ofereceGravacaoAvulsa() {
  if (!usuario.Admin || !tblAtas->active() || tblAtas->editing() || tblAtas->isEmpty())
    return;
  const QVariant id = tblAtas->value(QStringLiteral("ATA_ID"));
  if (id.isNull() || !tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString().isEmpty() ||
      avulsasRecusadas_.contains(id.toLongLong()))
    return;
  // A file a station is recording into is not offered, by the server's clock (and not one
  // written a moment ago either).
  const ArquivosAta servico = arquivos();
  const GravacoesEmAndamento emAndamento(dmDados->con);
  std::optional<ArquivosAta::Avulsa> avulsa;
  try {
    // The service is given the in-progress recordings to leave out; no candidate returns an empty
    // optional.
    avulsa = servico.gravacaoAvulsa(id.toLongLong(), &emAndamento);
  } catch (const std::exception&) {
    return;  // the server cannot say: offered at a later visit
  }
  if (!avulsa)
    return;
  // Asked once per record: a No is not asked again until the program starts anew.
  avulsasRecusadas_.insert(id.toLongLong());
  const QString caminho = servico.caminho(avulsa->nome).caminho;
  const bool comMarcas = QFileInfo::exists(caminhoMarcas(caminho));
  // Read quietly: a length that cannot be read is left out of the question.
  const audio::DurationResult duracao = audio::probeAudioDuration(caminho);
  QString descricao = tamanhoLegivel(avulsa->tamanho);
  if (duracao.ok)
    descricao += QStringLiteral(", duração ") + formatSecsToHMS(qint32(duracao.seconds));
  descricao += QStringLiteral(", gravado em ") +
               avulsa->modificado.toString(QStringLiteral("dd/MM/yyyy hh:mm"));
  // After a restore of an older archive a new record may take the key of a dropped meeting
  // whose recording is still in the folder: a file older than the record's meeting (or a
  // record without a date) is not registered by a habitual Enter.
  const QDate dataAta = tblAtas->value(QStringLiteral("DATA")).toDate();
  // A file last modified on 10/03 for a meeting dated 12/03 counts as earlier, as does any file
  // when the record has no date.
  const bool anterior = !dataAta.isValid() || avulsa->modificado.date() < dataAta;
  QString texto = QStringLiteral(
                      "Existe na pasta de gravações o arquivo \"%1\" (%2), com o nome das "
                      "gravações desta ata mas não registrado nela (a gravação pode ter sido "
                      "interrompida).")
                      .arg(avulsa->nome, descricao);
  if (anterior)
    texto += dataAta.isValid() ? QStringLiteral(
                                     " Atenção: o arquivo é anterior à data desta ata (%1) e pode "
                                     "ser a gravação de outra reunião.")
                                     .arg(dataAta.toString(QStringLiteral("dd/MM/yyyy")))
                               : QStringLiteral(
                                     " Atenção: esta ata não tem data; confira se o arquivo é a "
                                     "gravação desta reunião.");
  texto += QStringLiteral(" Deseja registrá-lo nesta ata?");
  if (comMarcas)
    texto += QStringLiteral(
        " As marcações feitas durante a gravação serão arquivadas como "
        "trechos.");
  // An earlier file gets the destructive form of the question, so a habitual Enter does not
  // register it.
  if (!(anterior ? dialogs().askDestructive(texto) : dialogs().ask(texto)))
    return;
  // The question may have stood open while a recording started on it.
  std::optional<ArquivosAta::Avulsa> deNovo;
  try {
    // Checked again after the answer, with the same in-progress list.
    deNovo = servico.gravacaoAvulsa(id.toLongLong(), &emAndamento);
  } catch (const std::exception& e) {
    avulsasRecusadas_.remove(id.toLongLong());
    showError(e);
    return;
  }
  // Gone or grown means the file is being written again; the refusal is removed so it is offered
  // at a later visit.
  if (!deNovo || deNovo->tamanho != avulsa->tamanho) {
    avulsasRecusadas_.remove(id.toLongLong());
    dialogs().warn(QStringLiteral("O arquivo \"%1\" voltou a ser gravado e não foi registrado "
                                  "nesta ata. Registre-o quando a gravação terminar.")
                       .arg(avulsa->nome));
    return;
  }
  liberaArquivo();
  // Files the marks and columns, then checks the file again since liberaArquivo cancelled the
  // check.
  arquivaGravacao(servico, avulsa->nome);
  verificaNovamente();
}

void TfrmPrincipal::ofereceMarcasPendentes() {
  // Offered only to an administrator, on a saved record with a recorded (not imported) file, once
  // per run.
  if (!usuario.Admin || !tblAtas->active() || tblAtas->editing() || tblAtas->isEmpty())
    return;
  const QVariant id = tblAtas->value(QStringLiteral("ATA_ID"));
  const QString nome = tblAtas->value(QStringLiteral("NOMEARQUIVO")).toString();
  // Marks belong to a recording: an imported file took none.
  if (id.isNull() || nome.isEmpty() || marcasOferecidas_.contains(id.toLongLong()) ||
      tblAtas->value(QStringLiteral("importado")).toInt() == 1)
    return;
  const ArquivosAta servico = arquivos();
  // The length limit for the marks, truncated to whole seconds.
  const int duracao = int(tblAtas->value(QStringLiteral("TEMPO")).toDouble());
  int pendentes = 0;
  try {
    pendentes = servico.marcasPendentes(dmDados->con, id.toLongLong(), nome, duracao);
  } catch (const std::exception&) {
    return;  // the server cannot say: offered at a later visit
  }
  // Zero or fewer pending marks asks nothing.
  if (pendentes <= 0)
    return;
  // Marked as offered before asking, so a No is not asked again during this run.
  marcasOferecidas_.insert(id.toLongLong());
  if (!dialogs().ask(
          QStringLiteral(
              "%1 feitas durante a gravação de \"%2\" ainda não foram arquivadas como trechos "
              "desta ata (o banco de dados as recusou quando a gravação foi registrada). Deseja "
              "arquivá-las agora?")
              .arg(pendentes == 1 ? QStringLiteral("Uma marcação")
                                  : QStringLiteral("%1 marcações").arg(pendentes),
                   nome)))
    return;
  ArquivamentoMarcas marcas;
  try {
    marcas = servico.arquivaMarcas(dmDados->con, id.toLongLong(), nome, duracao);
  } catch (const std::exception& e) {
    // Still in the file: offered again at the next start.
    marcasOferecidas_.remove(id.toLongLong());
    dialogs().error(textoParaOperador(
        QStringLiteral("As marcações não foram arquivadas; o arquivo de marcações foi mantido.\n"),
        e));
    return;
  }
  if (!marcas.feito())
    dialogs().error(marcas.mensagem);
  else if (!marcas.mensagem.isEmpty())
    dialogs().warn(marcas.mensagem);
}

// ---- the system's close ----

void TfrmPrincipal::guardaEdicaoPendente() {
  // An edit that posts ends here. Only a refused post keeps the four description fields, with the
  // reason, as a draft, then cancels the edit so the close that follows has nothing to ask about.
  if (!tblAtas || !tblAtas->active() || !tblAtas->editing())
    return;
  QString motivo;
  try {
    tblAtas->post();
    return;
  } catch (const std::exception& e) {
    motivo = mensagemParaOperador(e);
  }
  RascunhoAta rascunho;
  // Zero marks a new record; ofereceRascunho treats only a positive key as an existing one.
  rascunho.ataId = tblAtas->state() == DatasetState::Insert
                       ? 0
                       : tblAtas->value(QStringLiteral("ATA_ID")).toLongLong();
  for (const char* campo : {"NUMERO", "DATA", "CLASSIFICACAO", "OBSERVACAO"})
    rascunho.valores.insert(QString::fromLatin1(campo), tblAtas->value(QString::fromLatin1(campo)));
  rascunho.motivo = motivo;
  rascunho.quando = QDateTime::currentDateTime();
  try {
    guardaRascunhoAta(rascunho);
  } catch (const std::exception&) {
    // Nowhere to keep it and nobody to tell: the program is going down.
  }
  tblAtas->cancel();
}

// Each call closes the active modal window and retries 50 milliseconds later, up to 40 times
// (about 2 seconds). Then the pending edit is kept and the window closes, whether or not a modal
// window is still open.
void TfrmPrincipal::encerraPorPedido() {
  // A modal window (a question, another window) ends first, as a clerk's Esc would; its own
  // event loop returns before this window closes.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != this && tentativasEncerramento_ < 40) {
    ++tentativasEncerramento_;
    // A meeting being recorded is completed, not cut, and filed by the recording's own path.
    if (auto* gravacao = qobject_cast<TfrmGravacao*>(modal))
      gravacao->encerraPeloSistema();
    else
      modal->close();
    QTimer::singleShot(50, this, &TfrmPrincipal::encerraPorPedido);
    return;
  }
  // Reset so a later request gets its full number of attempts.
  tentativasEncerramento_ = 0;
  guardaEdicaoPendente();
  close();
}

// The draft is read once the table is open, and only for an administrator.
void TfrmPrincipal::ofereceRascunho() {
  // Kept for an administrator: only one may change records.
  if (!usuario.Admin || !tblAtas->active())
    return;
  const std::optional<RascunhoAta> rascunho = leRascunhoAta();
  if (!rascunho)
    return;
  const QString numero = rascunho->valores.value(QStringLiteral("NUMERO")).toString();
  // An existing record is named by its number, or "(sem número)" when that is empty; a key of zero
  // reads as a new record.
  const QString qual = rascunho->ataId > 0
                           ? QStringLiteral("a ata %1")
                                 .arg(numero.isEmpty() ? QStringLiteral("(sem número)") : numero)
                           : QStringLiteral("uma nova ata");
  const bool retoma = dialogs().ask(
      QStringLiteral("Quando o programa foi fechado pelo sistema em %1, %2 estava sendo editada e "
                     "as alterações não puderam ser salvas:\n%3\n\nElas foram guardadas. Deseja "
                     "retomá-las agora? Se responder Não, elas serão descartadas.")
          .arg(rascunho->quando.toString(QStringLiteral("dd/MM/yyyy hh:mm")), qual,
               rascunho->motivo));
  // Discarded before acting on the answer, so the draft is offered only once whatever the reply.
  descartaRascunhoAta();
  if (!retoma)
    return;
  // A key that cannot be located is reported, and the values go into a new record below.
  if (rascunho->ataId > 0 && !tblAtas->locate(QStringLiteral("ATA_ID"), rascunho->ataId)) {
    dialogs().warn(
        QStringLiteral("A ata editada não existe mais (foi excluída em outra "
                       "estação); as alterações foram postas em uma nova ata."));
  }
  // Edit when the table now stands on the draft's record; otherwise insert, which also runs the
  // numbering hook before the draft's own NUMERO replaces it.
  if (rascunho->ataId > 0 &&
      tblAtas->value(QStringLiteral("ATA_ID")).toLongLong() == rascunho->ataId)
    tblAtas->edit();
  else
    tblAtas->insert();
  // Every kept field is written back, including an empty value that was kept.
  for (auto it = rascunho->valores.cbegin(); it != rascunho->valores.cend(); ++it)
    tblAtas->setValue(it.key(), it.value());
  // Left in edit: the clerk mends what the server refused and saves.
  edtNumero->setFocus();
}

}  // namespace tavex
