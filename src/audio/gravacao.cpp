#include "audio/gravacao.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QShortcut>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "common/recordinglock.h"
#include "common/textosistema.h"
#include "common/threadtop.h"
#include "core/arquivosata.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/helpers.h"
#include "core/proprietario.h"

namespace tavex {

using audio::ARRAY_BITDEPTH;
using audio::ARRAY_DESIRED_BITRATE;

namespace {

// The meter shows -60 dBFS to 0.
constexpr int kNivelMinimoDb = -60;
// How far the meter falls per update, so that short peaks stay readable.
constexpr double kQuedaDbPorLeitura = 3.0;

}  // namespace

QString textoTamanhoEstimado(int bitsPorAmostra, int segundos, int sorteio) {
  // 64-bit: the 32-bit product would wrap after about a day of recording.
  const qint64 estimado = qint64(bitsPorAmostra) * 1000 * (qint64(segundos) + sorteio - 2);
  if (estimado / 1024.0 < 1024.0)
    return QStringLiteral("%1KB").arg(estimado / 1024);
  // The locale's decimal separator, as every other size the program shows ("82,40MB" here).
  QLocale local;
  local.setNumberOptions(QLocale::OmitGroupSeparator);
  return QStringLiteral("%1MB").arg(local.toString(estimado / 1024.0 / 1024.0, 'f', 2), 5);
}

namespace {
constexpr int kQualidadePadrao = 0;  // 16 bits
constexpr int kBitratePadrao = 11;   // 192 kbps
int indiceValido(int indice, size_t tamanho, int padrao) {
  return indice >= 0 && size_t(indice) < tamanho ? indice : padrao;
}
}  // namespace

int bitsDaQualidade(int grav_qualidade) {
  return ARRAY_BITDEPTH[size_t(
      indiceValido(grav_qualidade, ARRAY_BITDEPTH.size(), kQualidadePadrao))];
}

int kbpsDoBitrate(int grav_bitrate) {
  return ARRAY_DESIRED_BITRATE[size_t(
      indiceValido(grav_bitrate, ARRAY_DESIRED_BITRATE.size(), kBitratePadrao))];
}

QString textoQualidade(int grav_qualidade, int grav_bitrate, int canais) {
  return QStringLiteral("%1-bit, %2kbps, %3")
      .arg(bitsDaQualidade(grav_qualidade))
      .arg(kbpsDoBitrate(grav_bitrate))
      .arg(canais == 1 ? QStringLiteral("Mono") : QStringLiteral("Stereo"));
}

qint64 bytesPorHora(int kbps) {
  return qint64(kbps) * 1000 / 8 * 3600;
}

bool espacoInsuficiente(qint64 bytesLivres, int kbps) {
  return bytesLivres < bytesPorHora(kbps);
}

// ---- level meter ----

double TDXAudioInMedido::takePico() {
  return pico_.exchange(0) / 2147483647.0;
}

void TDXAudioInMedido::mede(const char* data, qint64 frames) {
  if (frames <= 0)
    return;
  const qint64 amostras = frames * pcmFormat().channels;
  qint64 maior = 0;
  if (pcmFormat().type == audio::SampleType::Int16) {
    const auto* s = reinterpret_cast<const qint16*>(data);
    for (qint64 i = 0; i < amostras; ++i)
      maior = std::max<qint64>(maior, std::abs(qint64(s[i])));
    maior <<= 16;
  } else {
    const auto* s = reinterpret_cast<const qint32*>(data);
    for (qint64 i = 0; i < amostras; ++i)
      maior = std::max<qint64>(maior, std::abs(qint64(s[i])));
  }
  const qint32 novo = qint32(std::min<qint64>(maior, 2147483647));
  qint32 atual = pico_.load();
  while (novo > atual && !pico_.compare_exchange_weak(atual, novo)) {
  }
}

void TDXAudioInMedido::beginRun() {
  TDXAudioIn::beginRun();
  capturaIniciada_ = true;
}

qint64 TDXAudioInMedido::readFrames(char* dst, qint64 maxFrames) {
  const qint64 n = TDXAudioIn::readFrames(dst, maxFrames);
  mede(dst, n);
  return n;
}

qint64 TDXAudioInMedido::drainFrames(char* dst, qint64 maxFrames) {
  const qint64 n = TDXAudioIn::drainFrames(dst, maxFrames);
  mede(dst, n);
  return n;
}

void TDXAudioInMedido::discardFrames(char* scratch, qint64 maxFrames) {
  // The count read is not reported; zeros left in the rest do not move a peak.
  std::memset(scratch, 0, size_t(maxFrames * pcmFormat().bytesPerFrame()));
  TDXAudioIn::discardFrames(scratch, maxFrames);
  mede(scratch, maxFrames);
}

// ---- disk ----

// Asks the disk every second to hold what the encoder has written, so that a power cut loses no
// more than a crash of the program would. A thread of its own: a slow disk must not hold up the
// capture or the window.
// The first failure is kept and handed to `falhou` at once, on this thread.
class SincronizadorDisco {
 public:
  static constexpr int kSegundosToque = 5;

  SincronizadorDisco(const QString& caminho, std::function<void(int)> falhou)
      : caminho_(QFile::encodeName(caminho).toStdString()),
        pasta_(QFile::encodeName(QFileInfo(caminho).absolutePath()).toStdString()),
        falhou_(std::move(falhou)),
        thread_([this] { rodaProtegido(); }) {}

  // Syncs once more and ends.
  ~SincronizadorDisco() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      parar_ = true;
    }
    acorda_.notify_all();
    thread_.join();
  }

  // errno of the first failed sync; 0 while none failed.
  int erro() const { return erro_.load(); }

 private:
  void anota(int erro) {
    int nenhum = 0;
    if (erro != 0 && erro_.compare_exchange_strong(nenhum, erro) && falhou_)
      falhou_(erro);
  }

  void rodaProtegido() {
    // Nothing may end the program from here while a meeting is being recorded.
    if (!guardThreadTop("sincronização do disco", [this] { roda(); }))
      anota(EIO);
  }

  void roda() {
    int fd = -1;
    bool pastaSincronizada = false;
    int segundos = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const bool ultima =
          acorda_.wait_for(lock, std::chrono::seconds(1), [this] { return parar_; });
      lock.unlock();
      // The encoder creates the file after the run has started.
      if (fd < 0)
        fd = ::open(caminho_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        // Other stations take a file left alone for a minute as no longer recorded, and then
        // offer it for filing and let it be deleted or replaced. A pause (a recess) writes
        // nothing, so the file's time is kept fresh by hand; a failed touch costs nothing here.
        if (++segundos % kSegundosToque == 0)
          ::futimens(fd, nullptr);
        // A disk that fails or a share that is gone accepts writes into memory and refuses
        // them only here: what is recorded from now on may never reach the disk.
        if (::fdatasync(fd) != 0)
          anota(errno);
        if (!pastaSincronizada) {
          // A new file survives a power cut only once its folder entry is on disk too.
          const int dir = ::open(pasta_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          if (dir >= 0) {
            if (::fsync(dir) != 0 && errno != EINVAL)
              anota(errno);
            ::close(dir);
          }
          pastaSincronizada = true;
        }
      }
      lock.lock();
      if (ultima)
        break;
    }
    if (fd >= 0)
      ::close(fd);
  }

  std::string caminho_;
  std::string pasta_;
  std::function<void(int)> falhou_;
  std::atomic<int> erro_{0};
  std::mutex mutex_;
  std::condition_variable acorda_;
  bool parar_ = false;
  std::thread thread_;
};

// ---- window ----

TfrmGravacao::TfrmGravacao(QWidget* parent) : TfrmBase(parent) {
  setWindowTitle(QStringLiteral("Gravação"));
  criaControles();

  DXAudioIn1 = std::make_unique<TDXAudioInMedido>();
  MP3Out1 = std::make_unique<audio::TMP3Out>();
  MP3Out1->setInput(DXAudioIn1.get());
  connect(MP3Out1.get(), &audio::TAudioOutput::OnDone, this, &TfrmGravacao::MP3Out1Done);
  connect(MP3Out1.get(), &audio::TAudioOutput::OnThreadException, this,
          &TfrmGravacao::MP3Out1ThreadException);

  tmr = new QTimer(this);
  tmr->setTimerType(Qt::PreciseTimer);
  tmr->setInterval(1000);
  connect(tmr, &QTimer::timeout, this, &TfrmGravacao::tmrTimer);
  tmrNivel = new QTimer(this);
  tmrNivel->setInterval(100);
  connect(tmrNivel, &QTimer::timeout, this, &TfrmGravacao::atualizaNivel);
  tmrEspaco = new QTimer(this);
  tmrEspaco->setInterval(60 * 1000);
  connect(tmrEspaco, &QTimer::timeout, this, &TfrmGravacao::verificaEspaco);

  connect(btnGravar, &QPushButton::clicked, this, &TfrmGravacao::btnGravarClick);
  connect(btnPausar, &QPushButton::clicked, this, &TfrmGravacao::btnPausarClick);
  connect(btnTerminar, &QPushButton::clicked, this, &TfrmGravacao::btnTerminarClick);

  FormCreate();
}

TfrmGravacao::~TfrmGravacao() {
  // Freed while recording (the program going down): the file is still completed.
  if (MP3Out1)
    MP3Out1->Stop(false);
  sincronizador_.reset();
}

void TfrmGravacao::criaControles() {
  grpGravacao = new QGroupBox(QStringLiteral("  Gravação de Audio  "));
  lblTempo = new QLabel(QStringLiteral("Tempo: "));
  lblTempoValor = new QLabel(QStringLiteral("00:00:00"));
  lblTamanho = new QLabel(QStringLiteral("Tamanho estimado:"));
  lblTamanhoValor = new QLabel(QStringLiteral("0KB"));
  QFont valor = lblTempoValor->font();
  valor.setBold(true);
  lblTempoValor->setFont(valor);
  lblTamanhoValor->setFont(valor);

  btnGravar = new QPushButton(QStringLiteral("Iniciar Gravação"));
  btnPausar = new QPushButton(QStringLiteral("Pausar"));
  btnTerminar = new QPushButton(QStringLiteral("Terminar Gravação"));
  btnPausar->setEnabled(false);
  btnTerminar->setEnabled(false);
  // Enter on a focused button must not end or pause a meeting by accident.
  for (QPushButton* b : {btnGravar, btnPausar, btnTerminar}) {
    b->setAutoDefault(false);
    b->setMinimumHeight(30);
  }

  pnlStatus = new QLabel;
  pnlStatus->setAlignment(Qt::AlignCenter);
  pnlStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlStatus->setMinimumHeight(36);
  QFont status = pnlStatus->font();
  status.setBold(true);
  status.setPixelSize(16);
  pnlStatus->setFont(status);
  pnlStatus->setAutoFillBackground(true);

  lblNivel = new QLabel(QStringLiteral("Nível de entrada:"));
  pgbNivel = new QProgressBar;
  pgbNivel->setRange(kNivelMinimoDb, 0);
  pgbNivel->setTextVisible(true);
  pgbNivel->setAlignment(Qt::AlignCenter);
  lblEspacoValor = new QLabel;
  lblEspacoValor->setWordWrap(true);
  // Room for its two lines from the start: text arriving after the window is sized would push
  // the status panel out of the window's bottom.
  lblEspacoValor->setMinimumHeight(2 * lblEspacoValor->fontMetrics().lineSpacing() + 2);
  lblEspacoValor->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblErroDisco = new QLabel;
  lblErroDisco->setWordWrap(true);
  lblErroDisco->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0); font-weight: bold;"));
  lblErroDisco->hide();

  auto* grade = new QGridLayout;
  grade->addWidget(lblTempo, 0, 0);
  grade->addWidget(lblTempoValor, 0, 1);
  grade->addWidget(lblTamanho, 1, 0);
  grade->addWidget(lblTamanhoValor, 1, 1);
  grade->setColumnStretch(1, 1);

  auto* botoes = new QHBoxLayout;
  botoes->addWidget(btnGravar);
  botoes->addWidget(btnPausar);
  botoes->addWidget(btnTerminar);

  auto* nivel = new QHBoxLayout;
  nivel->addWidget(lblNivel);
  nivel->addWidget(pgbNivel, 1);
  lblDispositivo = new QLabel;
  lblDispositivo->setWordWrap(true);

  auto* grupo = new QVBoxLayout(grpGravacao);
  grupo->addLayout(grade);
  grupo->addLayout(botoes);
  grupo->addLayout(nivel);
  grupo->addWidget(lblDispositivo);
  grupo->addWidget(lblEspacoValor);
  grupo->addWidget(lblErroDisco);

  criaMarcacoes();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grpGravacao);
  layout->addWidget(grpMarcas, 1);
  layout->addWidget(pnlStatus);
  setMinimumWidth(460);

  mostraStatus(QStringLiteral("Esperando"), kCorEsperando);
  zeraNivel();
}

namespace {

// Descriptions hold only what a segment's column takes: the text is refused as typed, not
// found wrong when the recording is filed.
class ValidadorDescricao : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& texto, int&) const override {
    return caracteresRecusados(texto).isEmpty() ? Acceptable : Invalid;
  }
};

QLineEdit* preparaDescricao(QLineEdit* edit) {
  edit->setMaxLength(kTamanhoDescricao);
  edit->setValidator(new ValidadorDescricao(edit));
  return edit;
}

class DelegadoDescricao : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    auto* editor =
        qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
    return editor ? preparaDescricao(editor) : nullptr;
  }
};

constexpr int kColunaTempo = 0;
constexpr int kColunaDescricao = 1;

}  // namespace

void TfrmGravacao::criaMarcacoes() {
  grpMarcas = new QGroupBox(QStringLiteral("  Marcações  "));
  lblMarca = new QLabel(QStringLiteral("Descrição da marca"));
  edtMarca = preparaDescricao(new QLineEdit);
  edtMarca->setPlaceholderText(QStringLiteral("Enter ou F9 marcam o instante atual"));
  lblMarca->setBuddy(edtMarca);
  btnMarcar = new QPushButton(QStringLiteral("Marcar"));
  btnMarcar->setToolTip(QStringLiteral("Marca o instante atual da gravação (F9)"));
  btnMarcar->setAutoDefault(false);
  btnMarcar->setMinimumHeight(30);

  lstMarcas = new QTreeWidget;
  lstMarcas->setColumnCount(2);
  lstMarcas->setHeaderLabels({QStringLiteral("Tempo"), QStringLiteral("Descrição")});
  lstMarcas->setRootIsDecorated(false);
  lstMarcas->setUniformRowHeights(true);
  lstMarcas->setAllColumnsShowFocus(true);
  lstMarcas->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::SelectedClicked);
  lstMarcas->setItemDelegateForColumn(kColunaDescricao, new DelegadoDescricao(lstMarcas));
  lstMarcas->header()->setStretchLastSection(true);
  lstMarcas->header()->setSectionResizeMode(kColunaTempo, QHeaderView::ResizeToContents);
  lstMarcas->setMinimumHeight(5 * lstMarcas->fontMetrics().lineSpacing() + 12);

  btnRenomearMarca = new QPushButton(QStringLiteral("Renomear"));
  btnRenomearMarca->setToolTip(QStringLiteral("Muda a descrição da marca selecionada (F2)"));
  btnRemoverMarca = new QPushButton(QStringLiteral("Remover"));
  btnRemoverMarca->setToolTip(QStringLiteral("Remove a marca selecionada (Delete)"));
  for (QPushButton* b : {btnRenomearMarca, btnRemoverMarca})
    b->setAutoDefault(false);

  // The label above: a description of an agenda item needs the width.
  auto* linhaMarca = new QGridLayout;
  linhaMarca->addWidget(lblMarca, 0, 0, 1, 2);
  linhaMarca->addWidget(edtMarca, 1, 0);
  linhaMarca->addWidget(btnMarcar, 1, 1);
  linhaMarca->setColumnStretch(0, 1);

  auto* botoesLista = new QVBoxLayout;
  botoesLista->addWidget(btnRenomearMarca);
  botoesLista->addWidget(btnRemoverMarca);
  botoesLista->addStretch(1);

  auto* lista = new QHBoxLayout;
  lista->addWidget(lstMarcas, 1);
  lista->addLayout(botoesLista);

  auto* grupo = new QVBoxLayout(grpMarcas);
  grupo->addLayout(linhaMarca);
  grupo->addLayout(lista, 1);

  // F9 anywhere in the window, also while the focus is in the description or the list.
  atalhoMarcar = new QShortcut(QKeySequence(Qt::Key_F9), this);
  atalhoMarcar->setContext(Qt::WindowShortcut);
  connect(atalhoMarcar, &QShortcut::activated, this, &TfrmGravacao::btnMarcarClick);
  connect(btnMarcar, &QPushButton::clicked, this, &TfrmGravacao::btnMarcarClick);
  connect(edtMarca, &QLineEdit::returnPressed, this, &TfrmGravacao::btnMarcarClick);
  connect(btnRenomearMarca, &QPushButton::clicked, this, &TfrmGravacao::btnRenomearMarcaClick);
  connect(btnRemoverMarca, &QPushButton::clicked, this, &TfrmGravacao::btnRemoverMarcaClick);
  auto* remover = new QShortcut(QKeySequence::Delete, lstMarcas);
  remover->setContext(Qt::WidgetShortcut);
  connect(remover, &QShortcut::activated, this, &TfrmGravacao::btnRemoverMarcaClick);
  connect(lstMarcas, &QTreeWidget::itemChanged, this, &TfrmGravacao::marcaRenomeada);
  connect(lstMarcas, &QTreeWidget::currentItemChanged, this, [this] { atualizaBotoesMarcas(); });
  atualizaBotoesMarcas();
}

void TfrmGravacao::atualizaBotoesMarcas() {
  const bool emGravacao = gravando();
  edtMarca->setEnabled(emGravacao);
  btnMarcar->setEnabled(emGravacao);
  const bool selecionada = lstMarcas->currentItem() != nullptr;
  btnRenomearMarca->setEnabled(selecionada);
  btnRemoverMarca->setEnabled(selecionada);
}

void TfrmGravacao::btnMarcarClick() {
  if (!gravando())
    return;
  const int taxa = DXAudioIn1->SampleRate();
  const qint64 ms = DXAudioIn1->framesGravados() * 1000 / taxa;
  // While paused the time stands still: a second mark there would make an empty segment.
  if (!marcas_.isEmpty() && marcas_.last().ms == ms) {
    dialogs().inform(QStringLiteral("Já existe uma marca neste instante da gravação (%1): "
                                    "\"%2\". Para mudar a sua descrição, use \"Renomear\".")
                         .arg(tempoDaMarca(ms), marcas_.last().texto));
    return;
  }
  ++marcasFeitas_;
  const QString digitado = edtMarca->text().trimmed();
  const Marca marca{ms, digitado.isEmpty() ? descricaoPadrao(marcasFeitas_) : digitado};
  marcas_ << marca;
  preenchendoLista_ = true;
  auto* item = new QTreeWidgetItem(lstMarcas, {tempoDaMarca(marca.ms), marca.texto});
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  item->setTextAlignment(kColunaTempo, Qt::AlignRight | Qt::AlignVCenter);
  preenchendoLista_ = false;
  lstMarcas->scrollToItem(item);
  edtMarca->clear();
  salvaMarcas();
}

void TfrmGravacao::btnRenomearMarcaClick() {
  QTreeWidgetItem* item = lstMarcas->currentItem();
  if (!item)
    return;
  lstMarcas->setFocus();
  lstMarcas->editItem(item, kColunaDescricao);
}

void TfrmGravacao::marcaRenomeada(QTreeWidgetItem* item, int coluna) {
  if (preenchendoLista_ || coluna != kColunaDescricao)
    return;
  const int linha = lstMarcas->indexOfTopLevelItem(item);
  if (linha < 0 || linha >= marcas_.size())
    return;
  const QString texto = item->text(kColunaDescricao).trimmed();
  preenchendoLista_ = true;
  if (texto.isEmpty() || !caracteresRecusados(texto).isEmpty()) {
    // An emptied description goes back to what it was.
    item->setText(kColunaDescricao, marcas_[linha].texto);
  } else {
    item->setText(kColunaDescricao, texto);
  }
  preenchendoLista_ = false;
  if (texto.isEmpty() || texto == marcas_[linha].texto)
    return;
  marcas_[linha].texto = texto;
  salvaMarcas();
}

void TfrmGravacao::btnRemoverMarcaClick() {
  QTreeWidgetItem* item = lstMarcas->currentItem();
  if (!item)
    return;
  const int linha = lstMarcas->indexOfTopLevelItem(item);
  if (linha < 0 || linha >= marcas_.size())
    return;
  const Marca& marca = marcas_[linha];
  if (!dialogs().askDestructive(QStringLiteral("Remover a marca \"%1\", em %2?")
                                    .arg(marca.texto, tempoDaMarca(marca.ms))))
    return;
  marcas_.removeAt(linha);
  delete item;
  atualizaBotoesMarcas();
  salvaMarcas();
}

void TfrmGravacao::recomecaMarcas() {
  marcas_.clear();
  marcasFeitas_ = 0;
  lstMarcas->clear();
  // The marks of a recording now overwritten must not become its segments.
  if (QFileInfo::exists(arquivoMarcas()))
    salvaMarcas();
}

void TfrmGravacao::salvaMarcas() {
  try {
    gravaMarcas(arquivoMarcas(), marcas_);
    falhaMarcas_ = false;
  } catch (const Error& e) {
    // Told once until a write works again; the next change writes them all.
    if (falhaMarcas_)
      return;
    falhaMarcas_ = true;
    dialogs().error(QStringLiteral("As marcações não puderam ser gravadas no disco. %1\nElas "
                                   "continuam na lista e serão gravadas na próxima marcação ou "
                                   "alteração.")
                        .arg(e.message()));
  }
}

void TfrmGravacao::FormCreate() {
  FSegundosCorridos = 0;
  const Proprietario configuracao = Proprietario::carrega(dmDados ? dmDados->con : QSqlDatabase());
  const QString dispositivo = configuracao.gravDispositivo;
  const int qualidade = configuracao.gravQualidade;
  const int bitrate = configuracao.gravBitrate;

  int escolhido = -1;
  for (int i = 0; i < DXAudioIn1->DeviceCount() && !dispositivo.isEmpty(); ++i) {
    if (DXAudioIn1->DeviceName(i) == dispositivo) {
      escolhido = i;
      break;
    }
  }
  // None chosen (a new installation) or this machine lacks it: the one the system itself
  // records with, named, never an arbitrary first of the list.
  const bool padrao = escolhido < 0;
  if (padrao) {
    escolhido = std::max(0, DXAudioIn1->DefaultDeviceNumber());
    if (!dispositivo.trimmed().isEmpty())
      dialogs().warn(QStringLiteral("Atenção! O sistema não pôde encontrar o dispositivo "
                                    "configurado atualmente (%1). O sistema irá gravar "
                                    "utilizando o dispositivo padrão do sistema (%2), mas é "
                                    "recomendado que as configurações sejam revisadas.")
                         .arg(dispositivo, DXAudioIn1->DeviceName(escolhido)));
  }
  DXAudioIn1->setDeviceNumber(escolhido);
  const QString nome = DXAudioIn1->DeviceName(escolhido);
  lblDispositivo->setText(
      nome.isEmpty() ? QStringLiteral("Dispositivo: nenhum dispositivo de captação encontrado")
      : padrao       ? QStringLiteral("Dispositivo: %1 (padrão do sistema)").arg(nome)
                     : QStringLiteral("Dispositivo: %1").arg(nome));

  audioFileOut = MP3Out1.get();
  DXAudioIn1->setBitsPerSample(bitsDaQualidade(qualidade));
  MP3Out1->setBitRate(audio::mp3BitRateForIndex(
      indiceValido(bitrate, ARRAY_DESIRED_BITRATE.size(), kBitratePadrao)));
  kbps_ = kbpsDoBitrate(bitrate);
}

bool TfrmGravacao::carimbado(int ms) const {
  return carimbo_ && carimbo_->esperaCarimbo(ms);
}

bool TfrmGravacao::gravando() const {
  return MP3Out1 && MP3Out1->Status() != audio::tosIdle;
}

bool TfrmGravacao::gravou() const {
  return iniciou_ && fileSize(FFilename) > 0;
}

void TfrmGravacao::mostraStatus(const QString& texto, const QColor& cor) {
  pnlStatus->setText(texto);
  QPalette p = pnlStatus->palette();
  p.setColor(QPalette::WindowText, cor);
  pnlStatus->setPalette(p);
}

bool TfrmGravacao::confirmaSobrescrever() {
  const qint64 tamanho = fileSize(FFilename);
  if (tamanho <= 0)
    return true;
  return dialogs().askDestructive(
      QStringLiteral("Já existe uma gravação no arquivo \"%1\" (%2). Se você iniciar uma nova "
                     "gravação, ela será completamente apagada. Deseja continuar?")
          .arg(QDir::toNativeSeparators(FFilename), tamanhoLegivel(tamanho)));
}

void TfrmGravacao::btnGravarClick() {
  if (gravando())
    return;
  // A recording already there, kept by an earlier run or a crash, goes only on the operator's word.
  if (!confirmaSobrescrever())
    return;
  try {
    audioFileOut->setFileName(FFilename);
    DXAudioIn1->novaGravacao();
    audioFileOut->Run();
  } catch (const std::exception& e) {
    dialogs().error(textoParaOperador(QStringLiteral("A gravação não pôde começar: "), e));
    return;
  }
  iniciou_ = true;
  falhou_ = false;
  erroDisco_ = 0;
  relogio_ = {};
  relogio_.inicioMs = QTime::currentTime().msecsSinceStartOfDay();
  relogioGuardado_ = false;
  recomecaMarcas();
  lblErroDisco->hide();
  // Queued to this window: the error shows the moment the disk refuses, not at the next tick.
  sincronizador_ = std::make_unique<SincronizadorDisco>(FFilename, [this](int erro) {
    QMetaObject::invokeMethod(
        this, [this, erro] { mostraErroDisco(erro); }, Qt::QueuedConnection);
  });
  travaGravacao_ = std::make_unique<RecordingLock>();
  // The other stations learn that this record is being recorded from the server's clock.
  if (const auto ata = ataDaGravacao(QFileInfo(FFilename).fileName()); ata && dmDados)
    carimbo_ = std::make_unique<CarimboGravacao>(dmDados->con.connectionName(), *ata);
  tmr->start();
  tmrNivel->start();
  btnGravar->setEnabled(false);
  btnPausar->setEnabled(true);
  btnTerminar->setEnabled(true);
  btnPausar->setText(QStringLiteral("Pausar"));
  mostraStatus(QStringLiteral("Gravando"), kCorGravando);
  atualizaBotoesMarcas();
  verificaEspaco();
}

void TfrmGravacao::btnPausarClick() {
  switch (audioFileOut->Status()) {
    case audio::tosPlaying:
      audioFileOut->Pause();
      tmr->stop();
      btnPausar->setText(QStringLiteral("Continuar"));
      mostraStatus(QStringLiteral("Pausado"), kCorPausado);
      break;
    case audio::tosPaused:
      audioFileOut->Resume();
      relogio_.retomadas.emplace_back(
          double(DXAudioIn1->framesGravados()) / std::max(1, DXAudioIn1->SampleRate()),
          QTime::currentTime().msecsSinceStartOfDay());
      guardaRelogio();
      tmr->start();
      btnPausar->setText(QStringLiteral("Pausar"));
      if (erroDisco_ != 0)
        mostraStatus(QStringLiteral("Erro no disco"), kCorErro);
      else
        mostraStatus(QStringLiteral("Gravando"), kCorGravando);
      break;
    case audio::tosIdle:
      break;
  }
}

void TfrmGravacao::guardaRelogio() {
  relogioGuardado_ = true;
  if (ataId_ <= 0 || !dmDados || !relogio_.inicioMs)
    return;
  QSqlQuery q(dmDados->con);
  q.prepare(
      QStringLiteral("update ata set hora_inicio = :inicio, hora_retomadas = :retomadas "
                     "where ATA_ID = :id"));
  q.bindValue(QStringLiteral(":inicio"), QTime::fromMSecsSinceStartOfDay(*relogio_.inicioMs));
  q.bindValue(QStringLiteral(":retomadas"), relogio_.textoRetomadas());
  q.bindValue(QStringLiteral(":id"), ataId_);
  // The recording goes on regardless; the clerk learns once that the clock will be missing.
  if (!q.exec() && !avisouRelogio_) {
    avisouRelogio_ = true;
    dialogs().warn(QStringLiteral("A gravação continua, mas não foi possível guardar na ata a "
                                  "hora em que ela começou: ") +
                   q.lastError().text());
  }
}

void TfrmGravacao::btnTerminarClick() {
  audioFileOut->Stop(true);
}

void TfrmGravacao::tmrTimer() {
  // Once the file holds sound: a start that records nothing leaves the record's clock alone.
  if (!relogioGuardado_ && gravou())
    guardaRelogio();
  ++FSegundosCorridos;
  lblTempoValor->setText(formatSecsToHMS(FSegundosCorridos));
  if (FSegundosCorridos % 2 == 0)
    lblTamanhoValor->setText(textoTamanhoEstimado(DXAudioIn1->BitsPerSample(), FSegundosCorridos,
                                                  QRandomGenerator::global()->bounded(5)));
}

void TfrmGravacao::MP3Out1ThreadException() {
  // The flag first: OnDone may be delivered while the message box below is open.
  falhou_ = true;
  QString texto = audioFileOut->ExceptionMessage();
  const qint64 tamanho = fileSize(FFilename);
  if (tamanho > 0)
    texto += QStringLiteral("\n\nO que foi gravado até aqui está guardado em \"%1\" (%2).")
                 .arg(QDir::toNativeSeparators(FFilename), tamanhoLegivel(tamanho));
  dialogs().error(texto);
}

void TfrmGravacao::MP3Out1Done() {
  encerraSincronizacao();
  if (falhou_ || erroDisco_ != 0) {
    mostraStatus(QStringLiteral("Erro na Gravação"), kCorErro);
    falhou_ = false;
  } else {
    mostraStatus(QStringLiteral("Terminado"), kCorTerminado);
  }
  btnGravar->setEnabled(true);
  btnPausar->setEnabled(false);
  btnTerminar->setEnabled(false);
  tmr->stop();
  tmrNivel->stop();
  zeraNivel();
  atualizaBotoesMarcas();
}

namespace {
QString textoErroDisco(int erro) {
  switch (erro) {
    case ENOSPC:
      return QStringLiteral("não há mais espaço no disco");
    case EDQUOT:
      return QStringLiteral("a cota de disco se esgotou");
    case EIO:
      return QStringLiteral("o disco informou um erro de leitura ou gravação");
    case EROFS:
      return QStringLiteral("o disco passou a aceitar apenas leitura");
    case ENOTCONN:
    case ESTALE:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case ETIMEDOUT:
      return QStringLiteral("a conexão com a pasta de rede foi perdida");
    default:
      return QStringLiteral("erro %1 do sistema (%2)").arg(erro).arg(textoDoSistema(erro));
  }
}
}  // namespace

void TfrmGravacao::mostraErroDisco(int erro) {
  if (erroDisco_ != 0 || erro == 0)
    return;
  erroDisco_ = erro;
  const QString texto =
      QStringLiteral(
          "Falha ao gravar no disco: %1. O que está sendo gravado pode não estar "
          "chegando ao arquivo \"%2\". Termine a gravação, verifique o disco ou a "
          "pasta de gravação e grave novamente em um local que funcione.")
          .arg(textoErroDisco(erro), QDir::toNativeSeparators(FFilename));
  lblErroDisco->setText(texto);
  lblErroDisco->show();
  if (gravando())
    mostraStatus(QStringLiteral("Erro no disco"), kCorErro);
  dialogs().error(texto);
}

void TfrmGravacao::encerraSincronizacao() {
  // The recording is over: the disk sync, the updater's lock and the stamps end with it.
  sincronizador_.reset();
  travaGravacao_.reset();
  carimbo_.reset();
}

void TfrmGravacao::zeraNivel() {
  nivelMostrado_ = -100.0;
  pgbNivel->setValue(kNivelMinimoDb);
  pgbNivel->setFormat(QString());
  pintaNivel("transparent");
}

void TfrmGravacao::atualizaNivel() {
  const double pico = DXAudioIn1->takePico();
  const double db = pico > 0 ? 20.0 * std::log10(pico) : -100.0;
  nivelMostrado_ = std::max(db, nivelMostrado_ - kQuedaDbPorLeitura);
  const int valor = std::clamp(int(std::lround(nivelMostrado_)), kNivelMinimoDb, 0);
  pgbNivel->setValue(valor);
  pgbNivel->setFormat(nivelMostrado_ < kNivelMinimoDb
                          ? QStringLiteral("< %1 dB").arg(kNivelMinimoDb)
                          : QStringLiteral("%1 dB").arg(valor));
  // Green while speech is comfortable, yellow when loud, red at the edge of clipping.
  const char* cor = nivelMostrado_ >= -1.0   ? "rgb(220, 0, 0)"
                    : nivelMostrado_ >= -9.0 ? "rgb(230, 180, 0)"
                                             : "rgb(0, 160, 0)";
  pintaNivel(cor);
}

void TfrmGravacao::pintaNivel(const char* cor) {
  pgbNivel->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid rgb(150, 150, 150); "
                                         "background: white; text-align: center; }"
                                         "QProgressBar::chunk { background-color: %1; }")
                              .arg(QLatin1String(cor)));
}

void TfrmGravacao::verificaEspaco() {
  if (FFilename.isEmpty())
    return;
  const QString pasta = QFileInfo(FFilename).absolutePath();
  QStorageInfo disco(pasta);
  if (!disco.isValid() || !QFileInfo(pasta).isDir()) {
    lblEspacoValor->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    lblEspacoValor->setText(QStringLiteral("Pasta de gravação não encontrada: %1")
                                .arg(QDir::toNativeSeparators(pasta)));
    return;
  }
  disco.refresh();
  const qint64 livre = disco.bytesAvailable();
  const qint64 horas = livre / bytesPorHora(kbps_);
  if (!espacoInsuficiente(livre, kbps_)) {
    lblEspacoValor->setStyleSheet(QString());
    lblEspacoValor->setText(QStringLiteral("Espaço livre: %1 (cerca de %2 horas de gravação)")
                                .arg(tamanhoLegivel(livre))
                                .arg(horas));
    return;
  }
  lblEspacoValor->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0); font-weight: bold;"));
  lblEspacoValor->setText(QStringLiteral("Pouco espaço livre: %1 (menos de uma hora de gravação)")
                              .arg(tamanhoLegivel(livre)));
  if (avisouEspaco_)
    return;
  avisouEspaco_ = true;
  dialogs().warn(QStringLiteral("Atenção! A pasta de gravação (%1) tem apenas %2 livres, menos "
                                "do que uma hora de gravação a %3kbps. Libere espaço em disco "
                                "para que a gravação não seja interrompida.")
                     .arg(QDir::toNativeSeparators(pasta), tamanhoLegivel(livre))
                     .arg(kbps_));
}

void TfrmGravacao::showEvent(QShowEvent* event) {
  TfrmBase::showEvent(event);
  verificaEspaco();
  tmrEspaco->start();
}

void TfrmGravacao::done(int result) {
  // Esc or the close button must not end a meeting's recording by accident.
  if (gravando() && !dialogs().askDestructive(
                        QStringLiteral("A gravação está em andamento. Deseja terminar a gravação "
                                       "e fechar a janela?")))
    return;
  fecha(result);
}

void TfrmGravacao::encerraPeloSistema() {
  fecha(QDialog::Accepted);
}

void TfrmGravacao::fecha(int result) {
  if (gravando()) {
    // Completes the file (LAME tag included) before the window goes.
    MP3Out1->Stop(false);
    encerraSincronizacao();
    tmr->stop();
    tmrNivel->stop();
  }
  // A last try for marks the disk refused: the main window files what the file holds.
  if (falhaMarcas_)
    salvaMarcas();
  tmrEspaco->stop();
  TfrmBase::done(result);
}

}  // namespace tavex
