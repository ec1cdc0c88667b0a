#pragma once

#include <QColor>
#include <QString>
#include <atomic>
#include <memory>

#include "audio/platform/dxaudioin.h"
#include "audio/platform/mp3out.h"
#include "audio/transcricao.h"
#include "core/formbase.h"
#include "core/marcas.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tavex {

// Colours of the recording status.
inline const QColor kCorEsperando(180, 180, 180);  // the system's active-border grey
inline const QColor kCorGravando(0, 128, 0);
inline const QColor kCorPausado(255, 0, 0);
inline const QColor kCorTerminado(0, 0, 255);
inline const QColor kCorErro(255, 0, 0);

// The size shown while recording: B × 1000 × (S + r − 2) bytes for B bits per sample, S seconds
// and a random r from 0 to 4, in KB below 1024 KB and in MB from there.
QString textoTamanhoEstimado(int bitsPorAmostra, int segundos, int sorteio);

// The stored recording settings as capture bits and MP3 kbps. Indexes no settings dialog stores
// fall back to 16 bits and the installation default of 192 kbps.
int bitsDaQualidade(int grav_qualidade);
int kbpsDoBitrate(int grav_bitrate);
// Channels a recording captures (the sound card's input is recorded in mono).
inline constexpr int kCanaisGravacao = 1;
// What a recording's QUALIDADE says of those settings and the channels recorded, e.g.
// "16-bit, 128kbps, Mono".
QString textoQualidade(int grav_qualidade, int grav_bitrate, int canais = kCanaisGravacao);

// Bytes an hour of MP3 at that rate takes.
qint64 bytesPorHora(int kbps);
// Whether that much free space holds less than one hour at that rate.
bool espacoInsuficiente(qint64 bytesLivres, int kbps);

// Capture with a level meter: the worker notes the highest sample of what the device delivers,
// recorded or (while paused) thrown away, and the window takes it a few times a second.
class TDXAudioInMedido : public audio::TDXAudioIn {
  Q_OBJECT
 public:
  using audio::TDXAudioIn::TDXAudioIn;

  // Peak since the last call, 0 to 1 of full scale; any thread.
  double takePico();

  // Frames recorded by the run under way; 0 until its capture has begun (until then the
  // position is still the last run's).
  qint64 framesGravados() const { return capturaIniciada_ ? positionFrames() : 0; }
  // Before a run is started.
  void novaGravacao() { capturaIniciada_ = false; }
  void beginRun() override;

  qint64 readFrames(char* dst, qint64 maxFrames) override;
  qint64 drainFrames(char* dst, qint64 maxFrames) override;
  void discardFrames(char* scratch, qint64 maxFrames) override;

 private:
  void mede(const char* data, qint64 frames);
  // Scaled to 32-bit full scale.
  std::atomic<qint32> pico_{0};
  std::atomic<bool> capturaIniciada_{false};
};

class SincronizadorDisco;
class RecordingLock;
class CarimboGravacao;

// Records the meeting from the configured capture device straight into one MP3 file whose path
// the caller sets before showing the window. Frames reach the disk as they are encoded, so an
// interrupted recording keeps all but its last moments; nothing here ever deletes that file.
class TfrmGravacao : public TfrmBase {
  Q_OBJECT
  Q_PROPERTY(QString filename READ filename WRITE setFilename)

 public:
  // Runs FormCreate: reads the settings and picks the capture device.
  explicit TfrmGravacao(QWidget* parent = nullptr);
  ~TfrmGravacao() override;

  QString filename() const { return FFilename; }
  void setFilename(const QString& path) { FFilename = path; }
  // The minutes record the recording is for: the time of day it starts, and of each resume, is
  // written to it at once (the clock of the markers window). 0: none.
  void setAtaId(qint64 id) { ataId_ = id; }
  const RelogioGravacao& relogio() const { return relogio_; }

  // Whether a recording of this window left a file at `filename` (also one cut short by a
  // failure). False when nothing was recorded: the caller then has nothing to file.
  bool gravou() const;

  int segundosCorridos() const { return FSegundosCorridos; }
  bool gravando() const;

  void FormCreate();
  void btnGravarClick();
  void btnPausarClick();
  void btnTerminarClick();
  void tmrTimer();
  void MP3Out1Done();
  void MP3Out1ThreadException();
  // Free space of the recording folder: label, and the warning once per window.
  void verificaEspaco();
  // The disk refused to hold what was written (errno `erro`): shown at once, the first only.
  void mostraErroDisco(int erro);
  // errno of the first disk failure of the last recording; 0 when there was none.
  int erroDisco() const { return erroDisco_; }
  // Whether the database holds this recording's stamp (waits up to `ms` for the first one).
  bool carimbado(int ms) const;

  // Closing while recording asks first; on Yes the recording is completed before the close.
  void done(int result) override;
  // The system ends the program (SIGTERM, the desktop's logout): a recording under way is
  // completed as "Terminar" completes it, without the question, and the window closes so the
  // main window files what was recorded.
  void encerraPeloSistema();

  // Marks: the recording's elapsed time now (pauses left out) with the text typed, or "Marca N".
  // Every change is written to the marks file beside the recording at once.
  void btnMarcarClick();
  void btnRenomearMarcaClick();
  void btnRemoverMarcaClick();
  const QList<Marca>& marcas() const { return marcas_; }
  // The marks file of this window's recording.
  QString arquivoMarcas() const { return caminhoMarcas(FFilename); }

  QGroupBox* grpGravacao = nullptr;
  QLabel* lblTempo = nullptr;
  QLabel* lblTempoValor = nullptr;
  QLabel* lblTamanho = nullptr;
  QLabel* lblTamanhoValor = nullptr;
  QPushButton* btnGravar = nullptr;
  QPushButton* btnPausar = nullptr;
  QPushButton* btnTerminar = nullptr;
  QLabel* pnlStatus = nullptr;
  QLabel* lblNivel = nullptr;
  // The capture device in use, and whether it is the system's default.
  QLabel* lblDispositivo = nullptr;
  QProgressBar* pgbNivel = nullptr;
  QLabel* lblEspacoValor = nullptr;
  // The first disk failure of the recording under way, in red; hidden while there is none.
  QLabel* lblErroDisco = nullptr;

  QGroupBox* grpMarcas = nullptr;
  QLabel* lblMarca = nullptr;
  QLineEdit* edtMarca = nullptr;
  QPushButton* btnMarcar = nullptr;
  // Columns "Tempo" and "Descrição"; the description is edited in place.
  QTreeWidget* lstMarcas = nullptr;
  QPushButton* btnRenomearMarca = nullptr;
  QPushButton* btnRemoverMarca = nullptr;
  QShortcut* atalhoMarcar = nullptr;

  // Declared in this order so that the encoder goes first.
  std::unique_ptr<TDXAudioInMedido> DXAudioIn1;
  std::unique_ptr<audio::TMP3Out> MP3Out1;
  audio::TAudioOutput* audioFileOut = nullptr;
  QTimer* tmr = nullptr;
  QTimer* tmrNivel = nullptr;
  QTimer* tmrEspaco = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The close itself, once it is decided: the recording completed, the marks saved.
  void fecha(int result);
  void criaControles();
  void mostraStatus(const QString& texto, const QColor& cor);
  void atualizaNivel();
  void zeraNivel();
  void pintaNivel(const char* cor);
  void encerraSincronizacao();
  bool confirmaSobrescrever();
  void criaMarcacoes();
  void atualizaBotoesMarcas();
  void marcaRenomeada(QTreeWidgetItem* item, int coluna);
  void recomecaMarcas();
  void salvaMarcas();

  QString FFilename;
  int FSegundosCorridos = 0;
  bool falhou_ = false;
  int erroDisco_ = 0;
  bool iniciou_ = false;
  bool avisouEspaco_ = false;
  double nivelMostrado_ = -100.0;
  int kbps_ = 192;
  QList<Marca> marcas_;
  int marcasFeitas_ = 0;  // of this run, removed ones included: "Marca N" never repeats
  bool preenchendoLista_ = false;
  bool falhaMarcas_ = false;
  std::unique_ptr<SincronizadorDisco> sincronizador_;
  // Tells the updater that a meeting is being recorded here.
  std::unique_ptr<RecordingLock> travaGravacao_;
  // Stamps the recording in the database with the server's clock while it runs.
  std::unique_ptr<CarimboGravacao> carimbo_;
  qint64 ataId_ = 0;
  RelogioGravacao relogio_;
  bool avisouRelogio_ = false;
  bool relogioGuardado_ = false;
  void guardaRelogio();
};

}  // namespace tavex
