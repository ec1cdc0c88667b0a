/*
 * Edits the segments ("trecho" rows) of one minutes record and plays and exports its recording.
 * Each segment has a description and a start and end in seconds; setIdMestre filters and opens the
 * table, setFilenameSom points the decoder at the file and starts building its waveform on a
 * worker thread, and the first show adds the whole-recording segment when there is none and starts
 * playing. Moving to a segment plays from its start and stops at its end. Marking writes the
 * second on show into a field, and a drag over the bar in selection mode sets both ends at once.
 * Export encodes the current segment into a hidden file beside the chosen target, which
 * concluiConversao renames over the target or deletes.
 */
#include "audio/marcacoes.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QShowEvent>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "audio/atalhosglobais.h"
#include "audio/envoltoria.h"
#include "audio/formaonda.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
#include "core/arquivosata.h"
#include "core/caminhoseguro.h"
#include "core/dados.h"
#include "core/data/binder.h"
#include "core/data/dataset.h"
#include "core/data/navigator.h"
#include "core/data/tablemodel.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/helpers.h"
#include "core/proprietario.h"
#include "core/usuario.h"

namespace tavex {

using namespace audio;

namespace {

// Leading text of the error boxes for playback failures and for export failures.
const QString kErroReproducao = QStringLiteral("Ocorreu um erro enquanto reproduzíamos o som: ");
const QString kErroExportacao = QStringLiteral("Ocorreu um erro durante a exportação do áudio: ");

// The track bar and the waveform both run from 0 to this over the whole recording: second s of a
// T-second file is s × 1000 / T, so 90 s of a 600 s file is 150.
constexpr int kUnidades = 1000;

// The display form of the start and end fields: a null value shows as empty text, and any other
// value is rounded to whole seconds before formatting, so 89.6 shows as 90 seconds.
QString textoSegundos(const QVariant& valor) {
  return valor.isNull() ? QString() : formatSecsToHMS(qint32(std::lround(valor.toDouble())));
}

}  // namespace

// Turns a pixel across the bar into bar units as x × 1000 / width, clamped to 0..1000: x 150 on a
// 600-pixel bar gives 250, and a drag past either edge gives 0 or 1000. A bar of no width gives 0
// instead of dividing by zero, and the product is taken in 64 bits.
int unidadesTrilha(int x, int largura) {
  if (largura <= 0)
    return 0;
  return std::clamp(int(qint64(x) * kUnidades / largura), 0, kUnidades);
}

// Maps the volume slider's 0..100 onto the output's volume: 50 gives -2000, 100 gives 0, and 1
// gives -3960. 0 is set apart at -10000, far below the lowest value the straight line reaches.
int volumeDaPosicao(int posicao) {
  return posicao == 0 ? -10000 : posicao * 40 - 4000;
}

// Reads a time typed as hours, minutes and optional seconds, so "1:02:03" is 3723 and "12:30" is
// 12 h 30 min (45000), not minutes and seconds. Hours take up to four digits; minutes or seconds
// above 59, or any other shape, throw Error.
int segundosDoTexto(const QString& texto) {
  // The locale's separator, and ":" where the locale writes times otherwise.
  const QString formato = QLocale().timeFormat(QLocale::ShortFormat);
  // The separator is the first character of the short time format that is neither a letter nor a
  // space, so a format "HH.mm" gives "."; a format with none keeps ":".
  QString separador = QStringLiteral(":");
  for (const QChar c : formato)
    if (!c.isLetter() && !c.isSpace()) {
      separador = c;
      break;
    }
  QString t = texto.trimmed();
  // Rewriting the locale's separator to ":" lets one pattern serve every locale, and text typed
  // with ":" still matches as it stands.
  if (separador != QStringLiteral(":"))
    t.replace(separador, QStringLiteral(":"));
  static const QRegularExpression hora(QStringLiteral("^(\\d{1,4}):(\\d{1,2})(?::(\\d{1,2}))?$"));
  const QRegularExpressionMatch m = hora.match(t);
  // Captures are read only after a match; with no match both parts stay 0 and the check below
  // throws.
  const int minutos = m.hasMatch() ? m.captured(2).toInt() : 0;
  const int segundos = m.hasMatch() && m.hasCaptured(3) ? m.captured(3).toInt() : 0;
  if (!m.hasMatch() || minutos > 59 || segundos > 59)
    throw Error(QStringLiteral("'%1' não é um horário válido").arg(texto));
  return m.captured(1).toInt() * 3600 + minutos * 60 + segundos;
}

// Builds the export's suggested name from the configured pattern. The first ".extensão", in any
// letter case, becomes "." plus the extension, and the first "[...]" becomes the session number:
// "Sessão [...].extensão" with "mp3" and "12" gives "Sessão 12.mp3". A pattern without these
// markers is returned unchanged.
QString nomeExportacao(const QString& padrao, const QString& extensao, const QString& numero) {
  QString nome = padrao;
  const QString marcaExtensao = QStringLiteral(".extensão");
  const int e = nome.indexOf(marcaExtensao, 0, Qt::CaseInsensitive);
  if (e >= 0)
    nome.replace(e, marcaExtensao.size(), QLatin1Char('.') + extensao);
  const QString marcaNumero = QStringLiteral("[...]");
  const int n = nome.indexOf(marcaNumero);
  if (n >= 0)
    nome.replace(n, marcaNumero.size(), numero);
  return nome;
}

// ---- track bar ----

TTrackBarSelecao::TTrackBarSelecao(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

// Stores the ends as given, in either order; painting orders them. The bar repaints and then emits
// mudou.
void TTrackBarSelecao::setSelection(int inicio, int fim) {
  selStart_ = inicio;
  selEnd_ = fim;
  update();
  emit mudou();
}

void TTrackBarSelecao::setThumbVisible(bool visible) {
  thumbVisible_ = visible;
  update();
  emit mudou();
}

// Paints the groove and ticks first, then the selection band over them, then the handle on top,
// and the handle only while it is visible.
void TTrackBarSelecao::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
  style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);

  // The selection as a band over the groove, placed where the style puts those values.
  const QRect groove =
      style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
  const QRect handle =
      style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  // The handle's centre travels a span of the groove width minus the handle width. With a
  // 600-pixel groove and a 20-pixel handle the span is 580 and starts 10 px in, so value 500 of
  // 0..1000 lands 290 px past that start. A span of at least 1 keeps the mapping defined on a tiny
  // bar.
  const int span = std::max(1, groove.width() - handle.width());
  const int base = groove.x() + handle.width() / 2;
  auto xDe = [&](int v) {
    return base + QStyle::sliderPositionFromValue(minimum(), maximum(),
                                                  std::clamp(v, minimum(), maximum()), span);
  };
  const int x1 = xDe(std::min(selStart_, selEnd_));
  const int x2 = xDe(std::max(selStart_, selEnd_));
  // A band 7 px tall centred on the groove, at least 2 px wide so that a selection whose ends meet
  // still shows.
  const QRect faixa(x1, groove.center().y() - 3, std::max(2, x2 - x1 + 1), 7);
  painter.fillRect(faixa, palette().color(QPalette::Highlight));

  if (thumbVisible_) {
    opt.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);
  }
}

// A left press on an enabled bar is accepted here and QSlider never sees it, so the slider does
// not move itself; the window's callback gets the x and decides. Every other press keeps QSlider's
// handling.
void TTrackBarSelecao::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled())
    return QSlider::mousePressEvent(event);
  event->accept();
  if (onMouseDown)
    onMouseDown(qRound(event->position().x()));
}

// Moves are passed on only while the left button is held; any other move goes to QSlider.
void TTrackBarSelecao::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton))
    return QSlider::mouseMoveEvent(event);
  event->accept();
  if (onMouseMove)
    onMouseMove(qRound(event->position().x()));
}

// Only the left button's release reaches the window's callback.
void TTrackBarSelecao::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return QSlider::mouseReleaseEvent(event);
  event->accept();
  if (onMouseUp)
    onMouseUp(qRound(event->position().x()));
}

// ---- window ----

TfrmMarcacoes::TfrmMarcacoes(QWidget* parent) : TfrmBaseSom(parent) {
  // The window is at least 642 × 457 and opens 642 × 520.
  setWindowTitle(QStringLiteral("Marcações"));
  setMinimumSize(642, 457);
  resize(642, 520);
  // The segments live in the "trecho" table, keyed by "id"; setIdMestre narrows it to one minutes
  // record.
  tblMarcacoes =
      std::make_unique<Dataset>(dmDados->con, QStringLiteral("trecho"), QStringLiteral("id"));
  binder_ = std::make_unique<DataBinder>(*tblMarcacoes);
  // The controls are created before the table hooks and connections below, which all refer to
  // them.
  criaControles();

  tblMarcacoes->AfterOpen = [this] { configuraCampos(); };
  tblMarcacoes->AfterInsert = [this] { tblMarcacoesAfterInsert(); };
  tblMarcacoes->AfterEdit = [this] { tblMarcacoesAfterEdit(); };
  tblMarcacoes->BeforePost = [this] { tblMarcacoesBeforePost(); };
  tblMarcacoes->AfterPost = [this] { mostraSelecao(); };
  tblMarcacoes->AfterScroll = [this] { tblMarcacoesAfterScroll(); };

  connect(btnTocar, &QToolButton::clicked, this, &TfrmMarcacoes::btnTocarClick);
  connect(btnPausar, &QToolButton::clicked, this, &TfrmMarcacoes::btnPausarClick);
  connect(btnParar, &QToolButton::clicked, this, &TfrmMarcacoes::btnPararClick);
  connect(btnVoltar, &QToolButton::clicked, this, &TfrmMarcacoes::btnVoltarClick);
  connect(btnAvancar, &QToolButton::clicked, this, &TfrmMarcacoes::btnAvancarClick);
  connect(btnDemarcarInicio, &QToolButton::clicked, this, &TfrmMarcacoes::btnDemarcarInicioClick);
  connect(btnDemarcarFim, &QToolButton::clicked, this, &TfrmMarcacoes::btnDemarcarFimClick);
  connect(btnDemarcarSelecao, &QPushButton::clicked, this, &TfrmMarcacoes::btnDemarcarSelecaoClick);
  connect(btnExportar, &QPushButton::clicked, this, &TfrmMarcacoes::btnExportarClick);
  connect(trkVolume, &QSlider::valueChanged, this, &TfrmMarcacoes::trkVolumeChange);
  // The bar sends pixels, converted to units by its handlers, while the waveform sends units, and
  // both reach the same three handlers.
  trkProgresso->onMouseDown = [this](int x) { trkProgressoMouseDown(x); };
  trkProgresso->onMouseMove = [this](int x) { trkProgressoMouseMove(x); };
  trkProgresso->onMouseUp = [this](int x) { trkProgressoMouseUp(x); };
  ondaProgresso->onMouseDown = [this](int u) { trilhaPressionada(u); };
  ondaProgresso->onMouseMove = [this](int u) { trilhaMovida(u); };
  ondaProgresso->onMouseUp = [this](int) { trilhaSolta(); };
  // The waveform's time labels use the same recording clock as the time display, once
  // carregaRelogio has loaded it.
  ondaProgresso->textoDoInstante = [this](double segundos) {
    return textoRelogio(relogio_, segundos);
  };
  // A deleted segment takes its boundary lines off the waveform.
  tblMarcacoes->AfterDelete = [this] { atualizaLimites(); };
  // The speed slider counts tenths, so 15 asks for 1.5×.
  connect(trkVelocidade, &QSlider::valueChanged, this,
          [this](int decimos) { setVelocidade(decimos / 10.0); });
  // The output pauses by itself at the segment's end (see play) and reports it here.
  connect(audioOut, &TDXAudioOut::OnFimAlcancado, this, &TfrmMarcacoes::fimAlcancado);
  atalhos_ = std::make_unique<TAtalhosGlobais>();
  // Each global key runs its action in executa.
  connect(atalhos_.get(), &TAtalhosGlobais::acionado, this, &TfrmMarcacoes::executa);
  // On Wayland the desktop answers the key request later; its refusals replace the first list.
  connect(atalhos_.get(), &TAtalhosGlobais::avisos, this, [this](const QStringList& textos) {
    avisosAtalhos_ = textos;
    mostraAvisosAtalhos();
  });
  pedal_ = std::make_unique<TLeitorPedal>();
  // A pedal that is lost or cannot be opened shows its reason with the shortcut warnings.
  connect(pedal_.get(), &TLeitorPedal::evento, this, &TfrmMarcacoes::eventoPedal);
  connect(pedal_.get(), &TLeitorPedal::perdido, this, [this](const QString& motivo) {
    avisoPedal_ = QStringLiteral("Pedal: ") + motivo + QLatin1Char('.');
    mostraAvisosAtalhos();
  });
  // A sound card that fails while playing is told, not left as silence.
  connect(audioOut, &TAudioOutput::OnThreadException, this, [this] {
    dialogs().error(errorBoxText(kErroReproducao, AudioError(audioOut->ExceptionMessage())));
  });

  // Settings and permissions come last, when every control and hook they touch exists.
  FormCreate();
}

// The waveform's worker is dropped first.
TfrmMarcacoes::~TfrmMarcacoes() {
  envoltoria_.reset();
  // An export cut short by the window going leaves nothing under the chosen name.
  if (!exportacaoParcial_.isEmpty()) {
    // The encoder that was running is not recorded, so every one of them is stopped before the
    // hidden partial file is removed.
    for (TAudioOutput* encoder :
         {static_cast<TAudioOutput*>(mp3out), static_cast<TAudioOutput*>(wavout),
          static_cast<TAudioOutput*>(wmaout)})
      encoder->Stop(false);
    descartaParcial();
  }
  // The grid and the binder go before the table they watch.
  modelo_.reset();
  // Reset by hand so that the grid's model and the binder go before the table whatever order the
  // members are declared in.
  binder_.reset();
}

void TfrmMarcacoes::criaControles() {
  grdMarcacoes = new QTableView;
  modelo_ = std::make_unique<DatasetTableModel>(
      *tblMarcacoes, std::vector<DatasetTableModel::Column>{
                         {QStringLiteral("descricao"), QStringLiteral("Descrição"), 220},
                         {QStringLiteral("inicio"), QStringLiteral("Início"), 70},
                         {QStringLiteral("fim"), QStringLiteral("Fim"), 70}});
  modelo_->attach(grdMarcacoes);
  grdMarcacoes->horizontalHeader()->setStretchLastSection(true);

  edtDescricao = new QLineEdit;
  edtInicio = new QLineEdit;
  edtFim = new QLineEdit;
  binder_->bind(edtDescricao, QStringLiteral("descricao"));
  binder_->bind(edtInicio, QStringLiteral("inicio"));
  binder_->bind(edtFim, QStringLiteral("fim"));
  // The marking buttons show only a caret, so their hint also becomes the name read out by screen
  // readers.
  auto marcador = [](const QString& dica) {
    auto* b = new QToolButton;
    b->setText(QStringLiteral("^"));
    b->setToolTip(dica);
    b->setAccessibleName(dica);
    return b;
  };
  btnDemarcarInicio = marcador(QStringLiteral("Marcar este instante como início"));
  btnDemarcarFim = marcador(QStringLiteral("Marcar este instante como final"));
  btnDemarcarSelecao = new QPushButton(QStringLiteral("Demarcar Seleção"));
  btnDemarcarSelecao->setToolTip(QStringLiteral("Marcar um trecho inteiro"));
  // Return in a field posts nothing by itself and must not press a button either.
  btnDemarcarSelecao->setAutoDefault(false);
  navMarcacoes = new DBNavigator;
  navMarcacoes->setDataset(tblMarcacoes.get());
  // Segments are chosen in the list; the navigator only changes them.
  for (DBNavigator::Button b :
       {DBNavigator::First, DBNavigator::Prior, DBNavigator::Next, DBNavigator::Last})
    navMarcacoes->button(b)->hide();

  auto* campos = new QGridLayout;
  campos->addWidget(new QLabel(QStringLiteral("Descrição")), 0, 0, 1, 4);
  campos->addWidget(edtDescricao, 1, 0, 1, 4);
  campos->addWidget(new QLabel(QStringLiteral("Inicio")), 2, 0, 1, 2);
  campos->addWidget(new QLabel(QStringLiteral("Fim")), 2, 2, 1, 2);
  campos->addWidget(edtInicio, 3, 0);
  campos->addWidget(btnDemarcarInicio, 3, 1);
  campos->addWidget(edtFim, 3, 2);
  campos->addWidget(btnDemarcarFim, 3, 3);
  campos->addWidget(btnDemarcarSelecao, 4, 0, 1, 4);
  campos->addWidget(navMarcacoes, 5, 0, 1, 4);
  campos->setRowStretch(6, 1);

  auto* topo = new QHBoxLayout;
  topo->addWidget(grdMarcacoes, 3);
  topo->addLayout(campos, 2);

  trkProgresso = new TTrackBarSelecao;
  // Ticks every 25 units put 40 intervals along the bar's 0..1000 range.
  trkProgresso->setRange(0, kUnidades);
  trkProgresso->setTickInterval(25);
  trkProgresso->setTickPosition(QSlider::TicksBothSides);
  trkProgresso->setAccessibleName(QStringLiteral("Posição"));
  // The waveform is given the bar itself.
  ondaProgresso = new TFormaOnda(trkProgresso);
  // A long recording's first picture takes a while: how far it got is shown meanwhile.
  tmrEnvoltoria_ = new QTimer(this);
  tmrEnvoltoria_->setInterval(250);
  connect(tmrEnvoltoria_, &QTimer::timeout, this, [this] {
    if (envoltoria_)
      ondaProgresso->setProgresso(envoltoria_->progresso());
  });

  btnVoltar = botaoPlayer(QStyle::SP_MediaSeekBackward, QStringLiteral("Voltar"));
  btnTocar = botaoPlayer(QStyle::SP_MediaPlay, QStringLiteral("Tocar"));
  btnPausar = botaoPlayer(QStyle::SP_MediaPause, QStringLiteral("Pausar"));
  btnAvancar = botaoPlayer(QStyle::SP_MediaSeekForward, QStringLiteral("Avançar"));
  btnParar = botaoPlayer(QStyle::SP_MediaStop, QStringLiteral("Parar"));
  lblTempo = new QLabel(QStringLiteral("00:00:00"));
  QFont grande = lblTempo->font();
  grande.setPointSize(grande.pointSize() + 4);
  grande.setBold(true);
  lblTempo->setFont(grande);
  trkVolume = new QSlider(Qt::Horizontal);
  trkVolume->setRange(0, 100);
  trkVolume->setFixedWidth(120);
  trkVolume->setAccessibleName(QStringLiteral("Volume"));

  auto* tocador = new QHBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(btnVoltar), static_cast<QWidget*>(btnTocar),
                     static_cast<QWidget*>(btnPausar), static_cast<QWidget*>(btnAvancar),
                     static_cast<QWidget*>(btnParar)})
    tocador->addWidget(w);
  tocador->addSpacing(12);
  tocador->addWidget(lblTempo);
  tocador->addStretch();
  tocador->addWidget(new QLabel(QStringLiteral("Volume")));
  tocador->addWidget(trkVolume);

  trkVelocidade = new QSlider(Qt::Horizontal);
  // 0.5× to 2.0× in tenths; page step 1 moves 0.1× at a time.
  trkVelocidade->setRange(5, 20);
  trkVelocidade->setValue(10);
  trkVelocidade->setPageStep(1);
  trkVelocidade->setTickInterval(5);
  trkVelocidade->setTickPosition(QSlider::TicksBelow);
  trkVelocidade->setFixedWidth(160);
  trkVelocidade->setAccessibleName(QStringLiteral("Velocidade"));
  trkVelocidade->setToolTip(
      QStringLiteral("Velocidade da reprodução, sem mudar o tom da voz (0,5× a 2,0×)"));
  lblVelocidade = new QLabel;
  // Wide enough for "0,0×", so the label keeps its width as the speed changes.
  lblVelocidade->setMinimumWidth(
      lblVelocidade->fontMetrics().horizontalAdvance(QStringLiteral("0,0×")) + 4);
  auto* ritmo = new QHBoxLayout;
  ritmo->addWidget(new QLabel(QStringLiteral("Velocidade")));
  ritmo->addWidget(trkVelocidade);
  ritmo->addWidget(lblVelocidade);
  ritmo->addSpacing(12);
  lblAtalhos = new QLabel;
  lblAtalhos->setWordWrap(true);
  // Shown by mostraAvisosAtalhos only while there is a warning.
  lblAtalhos->hide();
  ritmo->addWidget(lblAtalhos, 1);
  ritmo->addStretch();

  grpExportacao = new QGroupBox(QStringLiteral("  Exportação  "));
  rdoMp3 = new QRadioButton(QStringLiteral("Mp3"));
  rdoWma = new QRadioButton(QStringLiteral("Wma"));
  rdoWav = new QRadioButton(QStringLiteral("Wav"));
  rdoMp3->setChecked(true);
  btnExportar = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                QStringLiteral("Exportar"));
  btnExportar->setAutoDefault(false);
  auto* exportacao = new QHBoxLayout(grpExportacao);
  exportacao->addWidget(rdoMp3);
  exportacao->addWidget(rdoWma);
  exportacao->addWidget(rdoWav);
  exportacao->addStretch();
  exportacao->addWidget(btnExportar);
  barExportar = new QProgressBar;
  barExportar->setRange(0, 100);
  // Visible only while an export runs.
  barExportar->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(topo, 1);
  layout->addWidget(ondaProgresso);
  layout->addWidget(trkProgresso);
  layout->addLayout(tocador);
  layout->addLayout(ritmo);
  layout->addWidget(grpExportacao);
  layout->addWidget(barExportar);
}

void TfrmMarcacoes::FormCreate() {
  progressBarExportar = barExportar;
  // Position 50 gives volume -2000; the call that follows applies it and sets the tooltip.
  trkVolume->setValue(50);
  trkVolumeChange();
  FDemarcarSelecao = false;

  // Export settings come from the owner's row. With no row the encoders keep their own name
  // pattern and rates.
  const Proprietario configuracao = Proprietario::carrega(dmDados ? dmDados->con : QSqlDatabase());
  if (configuracao.linhaExiste) {
    fExportacaoNome = configuracao.expoNome;
    const int mp3 = configuracao.expoMp3Bitrate;
    const int wma = configuracao.expoWmaBitrate;
    // An index outside the list keeps the encoder's own rate rather than reading past it.
    if (mp3 >= 0 && mp3 < int(ARRAY_DESIRED_BITRATE.size()))
      mp3out->setBitRate(mp3BitRateForIndex(mp3));
    if (wma >= 0 && wma < int(ARRAY_DESIRED_BITRATE.size()))
      wmaout->setDesiredBitrate(ARRAY_DESIRED_BITRATE[size_t(wma)]);
    wavout->setBlockSize(configuracao.expoWavBlocksize);
  }

  const bool admin = usuario.Admin;
  // Non-administrators get a read-only table, and the three marking buttons are disabled for them
  // too.
  tblMarcacoes->setReadOnly(!admin);
  for (QWidget* w :
       {static_cast<QWidget*>(btnDemarcarInicio), static_cast<QWidget*>(btnDemarcarFim),
        static_cast<QWidget*>(btnDemarcarSelecao)})
    w->setEnabled(admin);

  setVelocidade(1.0);
  // Registers the keys and opens the pedal that the transcription preferences name.
  aplicaPreferencias(PreferenciasTranscricao::carrega());
}

void TfrmMarcacoes::setFilenameSom(const QString& nome) {
  FFilenameSom = nome;
  verificaArquivoSom(nome, true);
  // A name that leaves the folder plays nothing.
  audioFileIn->setFileName(caminhoNaPasta(pastaOuvir(), nome).caminho);
  ondaProgresso->setDuracao(TotalTime);
  // The new file's waveform is built from scratch, replacing any earlier one.
  iniciaEnvoltoria();
}

// Stops and drops any build under way and clears the picture, the progress and the message before
// starting again.
void TfrmMarcacoes::iniciaEnvoltoria() {
  tmrEnvoltoria_->stop();
  envoltoria_.reset();
  ondaProgresso->setProgresso(-1);
  ondaProgresso->setEnvoltoria(nullptr);
  ondaProgresso->setMensagem(QString());
  const CaminhoArquivo arquivo = caminhoNaPasta(pastaOuvir(), FFilenameSom);
  // A path refused by caminhoNaPasta shows the refusal in place of the picture; no worker is
  // started.
  if (!arquivo.aceito()) {
    ondaProgresso->setMensagem(QStringLiteral("Forma de onda indisponível. ") + arquivo.recusa);
    return;
  }
  envoltoria_ = std::make_unique<TEnvoltoriaThread>(arquivo.caminho);
  // A signal an earlier build queued before it was dropped must not read this one's result.
  const int geracao = ++geracaoEnvoltoria_;
  connect(envoltoria_.get(), &TEnvoltoriaThread::pronta, this, [this, geracao] {
    if (geracao == geracaoEnvoltoria_)
      aplicaEnvoltoria();
  });
  envoltoria_->start(QThread::LowPriority);
  tmrEnvoltoria_->start();
}

// Shows either the finished envelope or the worker's error text; nothing happens if the worker was
// dropped.
void TfrmMarcacoes::aplicaEnvoltoria() {
  tmrEnvoltoria_->stop();
  if (!envoltoria_)
    return;
  const ResultadoEnvoltoria& r = envoltoria_->resultado();
  if (r.envoltoria)
    ondaProgresso->setEnvoltoria(r.envoltoria);
  else
    ondaProgresso->setMensagem(QStringLiteral("Forma de onda indisponível: %1.").arg(r.erro));
}

// Collects the start and end of every segment held except the whole recording, rounded and with
// nulls skipped, for the waveform's boundary lines. Segments 10–70 and 70–130 give 10, 70, 70,
// 130, and shared ends stay in twice. A closed table or a missing column gives an empty list.
void TfrmMarcacoes::atualizaLimites() {
  std::vector<int> limites;
  const int descricao = tblMarcacoes->fieldIndex(QStringLiteral("descricao"));
  const int colunaInicio = tblMarcacoes->fieldIndex(QStringLiteral("inicio"));
  const int colunaFim = tblMarcacoes->fieldIndex(QStringLiteral("fim"));
  if (tblMarcacoes->active() && descricao >= 0 && colunaInicio >= 0 && colunaFim >= 0) {
    for (int i = 0; i < tblMarcacoes->heldCount(); ++i) {
      // The whole recording's ends are the picture's own.
      if (tblMarcacoes->heldValue(i, descricao).toString() == kTrechoCompleto)
        continue;
      for (const int coluna : {colunaInicio, colunaFim}) {
        const QVariant v = tblMarcacoes->heldValue(i, coluna);
        if (!v.isNull())
          limites.push_back(qRound(v.toDouble()));
      }
    }
  }
  ondaProgresso->setDuracao(TotalTime);
  ondaProgresso->setLimites(std::move(limites));
}

// The clock is loaded before the table opens, so the first segment's display already uses the time
// of day.
void TfrmMarcacoes::setIdMestre(int id) {
  FIdMestre = id;
  tblMarcacoes->close();
  tblMarcacoes->setFilter(QStringLiteral("ata_id"), id);
  carregaRelogio();
  tblMarcacoes->open();
}

void TfrmMarcacoes::carregaRelogio() {
  // Cleared first, so every early return below leaves elapsed time only.
  relogio_ = {};
  if (!dmDados)
    return;
  // A recording made here knows when it started; an imported one does not. A database not yet
  // upgraded has no such columns: elapsed time only.
  QSqlQuery q(dmDados->con);
  q.prepare(
      QStringLiteral("select hora_inicio, hora_retomadas, importado from ata where ATA_ID "
                     "= :id"));
  q.bindValue(QStringLiteral(":id"), FIdMestre);
  // A failed query, a missing row, a null start, or a recording marked as imported (importado = 1)
  // keep elapsed time.
  if (!q.exec() || !q.next() || q.value(0).isNull() || q.value(2).toInt() == 1)
    return;
  const QTime inicio = q.value(0).toTime();
  if (!inicio.isValid())
    return;
  // The start of the recording in milliseconds since midnight, plus the resumes stored as text.
  relogio_.inicioMs = inicio.msecsSinceStartOfDay();
  relogio_.retomadas = RelogioGravacao::retomadasDoTexto(q.value(1).toString());
}

// Runs after each open: the description becomes required, and both times are shown as
// hours:minutes:seconds and read back through segundosDoTexto. That function's Error refuses text
// that is not a time.
void TfrmMarcacoes::configuraCampos() {
  FieldDef& descricao = tblMarcacoes->field(QStringLiteral("descricao"));
  descricao.required = true;
  descricao.label = QStringLiteral("Descrição");
  for (const char* nome : {"inicio", "fim"}) {
    FieldDef& f = tblMarcacoes->field(QString::fromLatin1(nome));
    f.label = QString::fromLatin1(nome) == QLatin1String("inicio") ? QStringLiteral("Início")
                                                                   : QStringLiteral("Fim");
    f.getText = textoSegundos;
    f.setText = [](const QString& texto) -> QVariant { return segundosDoTexto(texto); };
  }
  // Opening showed the first segment before its times had a form: show it again in it.
  binder_->refresh();
}

void TfrmMarcacoes::setSessaoNumero(const QString& numero) {
  // Made fit for a file name, since it fills "[...]" in the export's name.
  FSessaoNumero = filenameSafe(numero);
}

// salvaAoFechar returning false keeps the window open.
void TfrmMarcacoes::reject() {
  // The export reads this window's decoder until its end; closing would cut the file short.
  if (FExportando || !salvaAoFechar(*tblMarcacoes))
    return;
  TfrmBaseSom::reject();
}

void TfrmMarcacoes::showEvent(QShowEvent* event) {
  TfrmBaseSom::showEvent(event);
  // Only the first show runs FormShow; later shows change nothing.
  if (!mostrada_) {
    mostrada_ = true;
    FormShow();
  }
}

void TfrmMarcacoes::FormShow() {
  // Only an empty, open table gets the whole-recording segment, running from 0 to FTamanhoMaximo;
  // AfterInsert still sets its minutes id.
  if (tblMarcacoes->active() && tblMarcacoes->isEmpty()) {
    // The whole recording is a segment for every operator, administrator or not, and the only
    // one that may be called "Completo".
    const auto antesDeGravar = std::move(tblMarcacoes->BeforePost);
    tblMarcacoes->BeforePost = nullptr;
    const bool somenteLeitura = tblMarcacoes->readOnly();
    tblMarcacoes->setReadOnly(false);
    // Puts the hook and the read-only flag back on both the normal path and the failing one; on
    // failure the error is then rethrown.
    auto restaura = [&] {
      tblMarcacoes->cancel();
      tblMarcacoes->BeforePost = antesDeGravar;
      tblMarcacoes->setReadOnly(somenteLeitura);
    };
    try {
      tblMarcacoes->insert();
      tblMarcacoes->setValue(QStringLiteral("descricao"), kTrechoCompleto);
      tblMarcacoes->setValue(QStringLiteral("inicio"), 0);
      tblMarcacoes->setValue(QStringLiteral("fim"), FTamanhoMaximo);
      tblMarcacoes->post();
    } catch (...) {
      restaura();
      throw;
    }
    restaura();
  }
  // The window starts playing as it opens: resumes if paused, otherwise from the current segment's
  // start.
  btnTocarClick();
}

// ---- table events ----

int TfrmMarcacoes::inicio() const {
  // The current segment's start in whole seconds; a closed table, or a null start, gives 0.
  return tblMarcacoes->active() ? qRound(tblMarcacoes->value(QStringLiteral("inicio")).toDouble())
                                : 0;
}

int TfrmMarcacoes::fim() const {
  const QVariant v =
      tblMarcacoes->active() ? tblMarcacoes->value(QStringLiteral("fim")) : QVariant();
  // A segment without an end runs to the end of the file.
  return v.isNull() ? TotalTime : qRound(v.toDouble());
}

// A new segment belongs to this minutes record and runs to FTamanhoMaximo until its end is marked.
void TfrmMarcacoes::tblMarcacoesAfterInsert() {
  tblMarcacoes->setValue(QStringLiteral("ata_id"), FIdMestre);
  tblMarcacoes->setValue(QStringLiteral("fim"), FTamanhoMaximo);
  focaDescricao();
}

void TfrmMarcacoes::tblMarcacoesAfterEdit() {
  // The whole-recording segment cannot be edited: the edit is cancelled at once, and callers check
  // editing() afterwards.
  if (tblMarcacoes->value(QStringLiteral("descricao")).toString() == kTrechoCompleto) {
    tblMarcacoes->cancel();
    return;
  }
  focaDescricao();
}

// Focus goes to the description unless the operator is already in a time field.
void TfrmMarcacoes::focaDescricao() {
  if (!edtInicio->hasFocus() && !edtFim->hasFocus())
    edtDescricao->setFocus();
}

// Throwing Error stops the post and keeps the row being edited. The checks run in order: missing
// ends, an end before the start, then a segment of no length.
void TfrmMarcacoes::tblMarcacoesBeforePost() {
  // Refused here, with the typed values kept, rather than at export long after.
  const bool semInicio = tblMarcacoes->value(QStringLiteral("inicio")).isNull();
  const bool semFim = tblMarcacoes->value(QStringLiteral("fim")).isNull();
  if (semInicio || semFim)
    throw Error(QStringLiteral("O trecho não tem %1. Marque-o com o botão \"^\" ou digite-o e "
                               "salve novamente.")
                    .arg(semInicio && semFim ? QStringLiteral("início nem fim")
                         : semInicio         ? QStringLiteral("início")
                                             : QStringLiteral("fim")));
  if (fim() < inicio())
    throw Error(QStringLiteral("O fim do trecho (%1) vem antes do seu início (%2). Corrija o "
                               "início ou o fim e salve novamente.")
                    .arg(formatSecsToHMS(fim()), formatSecsToHMS(inicio())));
  if (fim() == inicio())
    throw Error(QStringLiteral("O trecho começa e termina em %1, sem nada entre o início e o fim. "
                               "Corrija o início ou o fim e salve novamente.")
                    .arg(formatSecsToHMS(inicio())));
  // A segment the operator names "Completo" is saved as "Completo2", so only the automatic one
  // carries that name.
  if (tblMarcacoes->value(QStringLiteral("descricao")).toString() == kTrechoCompleto)
    tblMarcacoes->setValue(QStringLiteral("descricao"), kTrechoCompleto + QLatin1Char('2'));
}

// Redraws the boundary lines and places the band: a segment from 60 to 120 s of a 600 s file spans
// 100 to 200.
void TfrmMarcacoes::mostraSelecao() {
  atualizaLimites();
  if (TotalTime > 0)
    trkProgresso->setSelection(inicio() * kUnidades / TotalTime, fim() * kUnidades / TotalTime);
}

void TfrmMarcacoes::tblMarcacoesAfterScroll() {
  // Playback jumps to the start only while browsing and while no export holds the decoder; the
  // band follows in every case.
  if (tblMarcacoes->state() == DatasetState::Browse && !FExportando)
    play(inicio());
  mostraSelecao();
}

// ---- playing ----

void TfrmMarcacoes::setPlayerHabilitado(bool habilitado) {
  for (QWidget* w : {static_cast<QWidget*>(btnVoltar), static_cast<QWidget*>(btnTocar),
                     static_cast<QWidget*>(btnPausar), static_cast<QWidget*>(btnAvancar),
                     static_cast<QWidget*>(btnParar)})
    w->setEnabled(habilitado);
}

// Plays from second s to the current segment's end. The player and the volume are disabled while
// the output restarts.
void TfrmMarcacoes::play(int s) {
  // The decoder is the export's while one runs.
  if (FExportando)
    return;
  setPlayerHabilitado(false);
  trkVolume->setEnabled(false);
  {
    WaitCursor ampulheta;
    try {
      // The run under way is stopped before the new seek is set.
      audioOut->Stop(false);
      FSeekPendente = s;
      // Heard up to the segment's end and no further, at any speed.
      audioOut->setPausaEm(TotalTime > 0 ? segundosParaSeek(std::min(fim(), TotalTime)) : -1);
      audioOut->Run();
      tmrSom->start();
      // Until its worker begins, the output still reports where the last run was: this first
      // update only places the seek, and the timer's first tick takes the position.
      FIniciando = true;
      updateControlesProgressoSom();
      FIniciando = false;
      // Where it starts is where it stands until the first tick: marking takes it, not the
      // time of what played before.
      mostraTempo(s);
    } catch (const std::exception& e) {
      FIniciando = false;
      FSeekPendente = 0;
      dialogs().error(errorBoxText(kErroReproducao, e));
    }
  }
  // Back in selection mode the player stays off.
  setPlayerHabilitado(!FDemarcarSelecao);
  trkVolume->setEnabled(true);
}

// While playing, shows the frame-exact time and moves the thumb: 300 s of 600 s puts it at 500.
void TfrmMarcacoes::updateControlesProgressoSom() {
  TfrmBaseSom::updateControlesProgressoSom();
  // Nothing is taken from the output before it plays, or while play() is still starting it.
  if (audioOut->Status() != tosPlaying || FIniciando)
    return;
  const int decorrido = audioOut->TimeElapsed();
  mostraTempo(audioOut->PositionFrames() / double(std::max(1, audioFileIn->SampleRate())));
  if (TotalTime > 0)
    trkProgresso->setValue(std::min(decorrido * kUnidades / TotalTime, kUnidades));
  // By frames, as the output pauses: a segment that ends at the recording's last whole second
  // goes on through the fraction of a second after it.
  if (TotalTime <= 0 ||
      audioOut->PositionFrames() >= segundosParaSeek(std::min(fim(), TotalTime))) {
    tmrSom->stop();
    audioOut->Pause();
  }
}

// The second stored here, truncated and never below 0 (12.9 becomes 12), is the one the marking
// buttons write.
void TfrmMarcacoes::mostraTempo(double segundos) {
  segundosMostrados_ = int(std::max(0.0, segundos));
  lblTempo->setText(textoRelogio(relogio_, segundos));
}

// Shows the exact frame where the output stopped and moves the thumb there.
void TfrmMarcacoes::fimAlcancado() {
  // Paused by the output at the segment's end, the moment it was heard.
  tmrSom->stop();
  const double segundos =
      audioOut->PositionFrames() / double(std::max(1, audioFileIn->SampleRate()));
  mostraTempo(segundos);
  if (TotalTime > 0)
    trkProgresso->setValue(int(segundos) * kUnidades / TotalTime);
}

// Resuming backs up by the preferred number of seconds, never past the file's start: 3 s at 44100
// Hz from frame 100000 goes to frame 0.
void TfrmMarcacoes::retoma() {
  if (FExportando || audioOut->Status() != tosPaused)
    return;
  if (preferencias_.recuoSegundos > 0 && audioFileIn->SampleRate() > 0)
    audioOut->moveParaFrame(
        std::max<qint64>(0, audioOut->PositionFrames() -
                                qint64(preferencias_.recuoSegundos) * audioFileIn->SampleRate()));
  audioOut->Resume();
}

double TfrmMarcacoes::velocidade() const {
  return audioOut->Velocidade();
}

// The output may not take the exact value asked, so the speed is read back from it. The slider is
// set only when it differs, since its change calls this method again.
void TfrmMarcacoes::setVelocidade(double velocidade) {
  audioOut->setVelocidade(velocidade);
  const double v = audioOut->Velocidade();
  const int decimos = int(std::lround(v * 10));
  if (trkVelocidade->value() != decimos)
    trkVelocidade->setValue(decimos);
  // Shown in Brazilian form, e.g. "1,5×".
  lblVelocidade->setText(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(v, 'f', 1) +
                         QStringLiteral("×"));
}

// Jumps by seconds turned into frames; nothing happens while idle, while exporting, or when the
// file has no sample rate.
void TfrmMarcacoes::salta(int segundos) {
  if (FExportando || audioOut->Status() == tosIdle || audioFileIn->SampleRate() <= 0)
    return;
  audioOut->moveParaFrame(audioOut->PositionFrames() +
                          qint64(segundos) * audioFileIn->SampleRate());
}

// Play/pause toggles with the output's state; the speed steps by TTempo::kPasso and is then
// limited by the output.
void TfrmMarcacoes::executa(AcaoTranscricao acao) {
  switch (acao) {
    case AcaoTranscricao::TocarPausar:
      if (audioOut->Status() == tosPlaying)
        btnPausarClick();
      else
        btnTocarClick();
      break;
    case AcaoTranscricao::Voltar:
      salta(-kSaltoTranscricao);
      break;
    case AcaoTranscricao::Avancar:
      salta(kSaltoTranscricao);
      break;
    case AcaoTranscricao::MaisDevagar:
      setVelocidade(velocidade() - TTempo::kPasso);
      break;
    case AcaoTranscricao::MaisRapido:
      setVelocidade(velocidade() + TTempo::kPasso);
      break;
  }
}

// The play pedal plays while held and pauses when released; the other pedals jump back or ahead.
void TfrmMarcacoes::eventoPedal(EventoPedal evento) {
  switch (evento) {
    case EventoPedal::VoltarPressionado:
      salta(-kSaltoTranscricao);
      break;
    case EventoPedal::AvancarPressionado:
      salta(kSaltoTranscricao);
      break;
    case EventoPedal::TocarPressionado:
      if (audioOut->Status() != tosPlaying)
        btnTocarClick();
      break;
    case EventoPedal::TocarSolto:
      if (audioOut->Status() == tosPlaying)
        btnPausarClick();
      break;
  }
}

// Rebuilds everything from the preferences: warnings, local keys, global keys and the pedal, in
// that order.
void TfrmMarcacoes::aplicaPreferencias(const PreferenciasTranscricao& preferencias) {
  preferencias_ = preferencias;
  avisosAtalhos_.clear();
  avisoPedal_.clear();
  qDeleteAll(atalhosLocais_);
  atalhosLocais_.clear();
  // The earlier global keys are released before the new ones are registered.
  atalhos_->libera();
  QString porque;
  if (TAtalhosGlobais::disponivel(&porque))
    avisosAtalhos_ = atalhos_->registra(preferencias_.teclas);
  else
    avisosAtalhos_ << porque;
  // With this window in focus the keys work in any case (a key held globally never reaches it).
  for (int i = 0; i < kAcoesTranscricao; ++i) {
    // Empty key slots get no shortcut.
    const QKeySequence tecla(preferencias_.teclas[size_t(i)], QKeySequence::PortableText);
    if (tecla.isEmpty())
      continue;
    auto* atalho = new QShortcut(tecla, this);
    atalho->setContext(Qt::WindowShortcut);
    connect(atalho, &QShortcut::activated, this, [this, i] { executa(AcaoTranscricao(i)); });
    atalhosLocais_ << atalho;
  }
  // The pedal is closed, and reopened only when the preferences name a device.
  pedal_->fecha();
  if (!preferencias_.pedal.isEmpty()) {
    QString erro;
    if (!pedal_->abre(preferencias_.pedal, &erro))
      avisoPedal_ = QStringLiteral("Pedal: ") + erro + QLatin1Char('.');
  }
  mostraAvisosAtalhos();
}

// The key warnings and the pedal warning share one label, one per line; the label is hidden when
// there are none.
void TfrmMarcacoes::mostraAvisosAtalhos() {
  QStringList textos = avisosAtalhos_;
  if (!avisoPedal_.isEmpty())
    textos << avisoPedal_;
  lblAtalhos->setText(textos.join(QLatin1Char('\n')));
  lblAtalhos->setVisible(!textos.isEmpty());
}

void TfrmMarcacoes::btnTocarClick() {
  if (FExportando)
    return;
  // Resuming goes through retoma, so the preferred rewind applies.
  if (audioOut->Status() == tosPaused)
    retoma();
  else
    play(inicio());
}

void TfrmMarcacoes::btnPausarClick() {
  if (FExportando)
    return;
  // Pauses while playing and resumes while paused; nothing happens when idle.
  if (audioOut->Status() == tosPlaying)
    audioOut->Pause();
  else if (audioOut->Status() == tosPaused)
    retoma();
}

void TfrmMarcacoes::btnPararClick() {
  if (FExportando)
    return;
  audioOut->Stop(false);
  // Stopping puts the thumb and the clock back at the segment's start.
  trkProgresso->setValue(TotalTime > 0 ? inicio() * kUnidades / TotalTime : 0);
  tmrSom->stop();
  mostraTempo(inicio());
}

void TfrmMarcacoes::btnVoltarClick() {
  // Jumps only while playing.
  if (!FExportando && audioOut->Status() == tosPlaying)
    audioOut->Jump(-50);
}

void TfrmMarcacoes::btnAvancarClick() {
  if (!FExportando && audioOut->Status() == tosPlaying)
    audioOut->Jump(50);
}

void TfrmMarcacoes::trkVolumeChange() {
  const int p = trkVolume->value();
  audioOut->setVolume(volumeDaPosicao(p));
  trkVolume->setToolTip(QString::asprintf("Volume %d%%", p));
}

// ---- marking ----

void TfrmMarcacoes::marca(const QString& campo) {
  if (!tblMarcacoes->editing())
    tblMarcacoes->edit();
  // "Completo" cancels its edit, and an operator's table takes none.
  if (!tblMarcacoes->editing())
    return;
  // The second on show is written as text, so it goes through the same parsing as typed input.
  tblMarcacoes->setText(campo, formatSecsToHMS(segundosMostrados_));
  // A new segment still needs its description: it is posted by the operator.
  if (tblMarcacoes->state() == DatasetState::Edit)
    tblMarcacoes->post();
  else
    mostraSelecao();
}

void TfrmMarcacoes::btnDemarcarInicioClick() {
  marca(QStringLiteral("inicio"));
}

void TfrmMarcacoes::btnDemarcarFimClick() {
  marca(QStringLiteral("fim"));
}

// In selection mode the handle is hidden, and the list, the navigator and the player are disabled,
// until the drag ends.
void TfrmMarcacoes::setModoSelecao(bool ativo) {
  FDemarcarSelecao = ativo;
  trkProgresso->setThumbVisible(!ativo);
  grdMarcacoes->setEnabled(!ativo);
  navMarcacoes->setEnabled(!ativo);
  setPlayerHabilitado(!ativo);
}

void TfrmMarcacoes::btnDemarcarSelecaoClick() {
  // The whole-recording segment cannot be redrawn.
  if (tblMarcacoes->value(QStringLiteral("descricao")).toString() == kTrechoCompleto)
    return;
  setModoSelecao(!FDemarcarSelecao);
  // Entering selection mode stops playback at the segment's start; leaving it plays from there
  // again.
  if (FDemarcarSelecao)
    btnPararClick();
  else
    btnTocarClick();
}

void TfrmMarcacoes::trkProgressoMouseDown(int x) {
  trilhaPressionada(unidadesTrilha(x, trkProgresso->width()));
}

void TfrmMarcacoes::trkProgressoMouseMove(int x) {
  trilhaMovida(unidadesTrilha(x, trkProgresso->width()));
}

void TfrmMarcacoes::trkProgressoMouseUp(int /*x*/) {
  trilhaSolta();
}

// In selection mode, tag 1 marks a drag in progress, and both ends start at the press. Otherwise
// the thumb moves there, and playback pauses or resumes as with the pause button.
void TfrmMarcacoes::trilhaPressionada(int v) {
  if (FDemarcarSelecao) {
    trkProgresso->tag = 1;
    FA = FB = v;
    trkProgresso->setSelection(FA, FB);
    return;
  }
  // The thumb goes where the bar was pressed, as a drag of it would take it.
  trkProgresso->setValue(v);
  btnPausarClick();
}

void TfrmMarcacoes::trilhaMovida(int v) {
  if (trkProgresso->tag != 1) {
    if (!FDemarcarSelecao)
      trkProgresso->setValue(v);
    return;
  }
  // Going below the start moves the start and anything else moves the end: press at 300, drag to
  // 250, then 400, gives 250..400.
  if (v < FA)
    FA = v;
  else
    FB = v;
  trkProgresso->setSelection(FA, FB);
}

void TfrmMarcacoes::trilhaSolta() {
  // The drag ends: the band, in units, becomes the segment's seconds, so 250 of 1000 over 600 s
  // gives 150. Playback starts from the segment's start.
  if (trkProgresso->tag == 1) {
    trkProgresso->tag = 0;
    setModoSelecao(false);
    // Without a length the bar's units mean no second: the segment keeps its times.
    if (TotalTime > 0) {
      tblMarcacoes->edit();
      if (tblMarcacoes->editing()) {
        tblMarcacoes->setValue(QStringLiteral("inicio"),
                               trkProgresso->SelStart() * TotalTime / kUnidades);
        tblMarcacoes->setValue(QStringLiteral("fim"),
                               trkProgresso->SelEnd() * TotalTime / kUnidades);
        tblMarcacoes->post();
      }
    }
    play(inicio());
    return;
  }
  if (FDemarcarSelecao)
    return;
  // Outside selection mode the release plays from the thumb, kept inside the band: 900 with a band
  // of 100..200 plays from 200, which is 120 s of 600.
  const int p = std::clamp(trkProgresso->value(), trkProgresso->SelStart(), trkProgresso->SelEnd());
  play(p * TotalTime / kUnidades);
}

// ---- export ----

void TfrmMarcacoes::btnExportarClick() {
  // One export at a time: the decoder feeds it until its end.
  if (FExportando)
    return;
  // Playback stops, since the export takes over the decoder.
  btnPararClick();
  // An empty range would still be written, and reported as done.
  QString vazio;
  // Refused before any file is chosen: a segment of no length, or one that starts after the
  // recording ends.
  if (fim() <= inicio())
    vazio = QStringLiteral("o trecho não tem duração: vai de %1 a %2")
                .arg(formatSecsToHMS(inicio()), formatSecsToHMS(fim()));
  else if (audioFileIn->Valid() && inicio() >= audioFileIn->TotalTime())
    vazio = QStringLiteral("o trecho começa em %1, depois do fim da gravação (%2)")
                .arg(formatSecsToHMS(inicio()), formatSecsToHMS(audioFileIn->TotalTime()));
  if (!vazio.isEmpty()) {
    dialogs().error(errorBoxText(kErroExportacao, Error(vazio)));
    return;
  }
  // MP3 unless WAV or WMA is checked.
  TAudioOutput* encoder = mp3out;
  FileRequest pedido;
  pedido.caption = QStringLiteral("Selecione o arquivo a ser exportado");
  pedido.folder = pastaExportar();
  if (rdoWav->isChecked()) {
    encoder = wavout;
    pedido.filter = QStringLiteral("Arquivos WAV|*.wav");
    pedido.defaultExtension = QStringLiteral("wav");
  } else if (rdoWma->isChecked()) {
    encoder = wmaout;
    pedido.filter = QStringLiteral("Arquivos WMA|*.wma");
    pedido.defaultExtension = QStringLiteral("wma");
  } else {
    pedido.filter = QStringLiteral("Arquivos MP3|*.mp3");
    pedido.defaultExtension = QStringLiteral("mp3");
  }
  pedido.fileName = nomeExportacao(fExportacaoNome, pedido.defaultExtension, FSessaoNumero);
  const QString destino = dialogs().saveFile(pedido);
  if (destino.isEmpty())
    return;
  const QFileInfo alvo(destino);
  QString recusa;
  // The target's folder is created if it is missing; a target that is itself a folder is refused.
  if (!QDir().mkpath(alvo.absolutePath()))
    recusa = QStringLiteral("não foi possível criar a pasta \"%1\"")
                 .arg(QDir::toNativeSeparators(alvo.absolutePath()));
  else if (alvo.isDir())
    recusa = QStringLiteral("\"%1\" é uma pasta").arg(QDir::toNativeSeparators(destino));
  // Writing over the recording while it is read would lose the meeting.
  for (const QString& fonte :
       {audioFileIn->FileName(), caminhoNaPasta(pastaSom(), FFilenameSom).caminho}) {
    if (recusa.isEmpty() && !fonte.isEmpty() &&
        (mesmoArquivo(fonte, destino) ||
         (alvo.exists() && alvo.canonicalFilePath() == QFileInfo(fonte).canonicalFilePath())))
      recusa = QStringLiteral(
          "o destino escolhido é o próprio arquivo de som da ata; escolha "
          "outro nome ou outra pasta");
  }
  if (!recusa.isEmpty()) {
    dialogs().error(errorBoxText(kErroExportacao, Error(recusa)));
    return;
  }
  try {
    // An input the decoder cannot read ends the export without a message.
    if (!audioFileIn->Valid())
      return;
    // Written beside the target and renamed at the end: a failed or stopped export leaves no
    // partial file under the chosen name, and the target stays whole until then.
    {
      // A hidden name beside the target, of the form ".name.parcial-XXXXXX.ext", in the same
      // folder as the target.
      QTemporaryFile parcial(alvo.absolutePath() + QStringLiteral("/.") + alvo.completeBaseName() +
                             QStringLiteral(".parcial-XXXXXX.") + alvo.suffix());
      if (!parcial.open())
        throw Error(QStringLiteral("Não foi possível criar um arquivo em \"%1\": %2")
                        .arg(QDir::toNativeSeparators(alvo.absolutePath()), parcial.errorString()));
      // Kept when this scope closes, because the encoder writes it later; descartaParcial or
      // concluiConversao disposes of it.
      parcial.setAutoRemove(false);
      exportacaoParcial_ = parcial.fileName();
    }
    exportacaoDestino_ = destino;
    encoder->setFileName(exportacaoParcial_);
    encoder->setInput(audioFileIn);
    // The same frames playback seeks to. A file shorter than a second has no whole second to
    // count by: it goes whole.
    if (audioFileIn->TotalTime() > 0) {
      audioFileIn->setStartSample(segundosParaSeek(inicio()));
      audioFileIn->setEndSample(segundosParaSeek(fim()));
    }
    barExportar->setValue(0);
    barExportar->show();
    // Set before Run, so playback, scrolling and closing leave the decoder alone from the start.
    FExportando = true;
    encoder->Run();
  } catch (const std::exception& e) {
    // A run that never started has no end to wait for.
    FExportando = false;
    descartaParcial();
    barExportar->hide();
    // The decoder goes back to the whole file, as when no export ran.
    audioFileIn->setStartSample(0);
    audioFileIn->setEndSample(-1);
    dialogs().error(errorBoxText(kErroExportacao, e));
  }
}

// Deletes the partial file, if there is one, and forgets both paths.
void TfrmMarcacoes::descartaParcial() {
  if (!exportacaoParcial_.isEmpty())
    QFile::remove(exportacaoParcial_);
  exportacaoParcial_.clear();
  exportacaoDestino_.clear();
}

// The encoder writes a hidden file beside the target: the operator chose the target's name.
QString TfrmMarcacoes::textoErroConversao(const QString& texto) const {
  // Messages name the target the operator chose instead of the hidden partial file.
  if (exportacaoParcial_.isEmpty())
    return texto;
  return QString(texto).replace(exportacaoParcial_, QDir::toNativeSeparators(exportacaoDestino_));
}

// With no partial file, the result passes through unchanged. A failed run deletes the partial
// file; a good one replaces the target with it. A failed replacement deletes it too, is reported,
// and gives false.
bool TfrmMarcacoes::concluiConversao(bool sucesso) {
  if (exportacaoParcial_.isEmpty())
    return sucesso;
  if (!sucesso) {
    descartaParcial();
    return false;
  }
  try {
    substituiArquivo(exportacaoParcial_, exportacaoDestino_);
  } catch (const std::exception& e) {
    descartaParcial();
    dialogs().error(errorBoxText(kErroExportacao, e));
    return false;
  }
  exportacaoParcial_.clear();
  exportacaoDestino_.clear();
  return true;
}

}  // namespace tavex
