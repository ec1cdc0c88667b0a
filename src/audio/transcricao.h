#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace tavex {

// What the clerk does while writing the minutes from a recording, by key or by pedal.
enum class AcaoTranscricao { TocarPausar = 0, Voltar, Avancar, MaisDevagar, MaisRapido };
inline constexpr int kAcoesTranscricao = 5;
// Seconds the back and forward keys and pedals move.
inline constexpr int kSaltoTranscricao = 5;
// The action's name as the clerk reads it ("Tocar / pausar", "Voltar 5 s", ...).
QString nomeAcao(AcaoTranscricao acao);

// This station's transcription settings: they belong to the clerk's machine (its keyboard, its
// pedal), so they live in the user's settings folder, not in the database every station shares.
struct PreferenciasTranscricao {
  // Seconds played again on resuming after a pause; 0 turns it off.
  int recuoSegundos = 2;
  // Keys, as QKeySequence writes them ("F9", "Ctrl+F9"), in the order of AcaoTranscricao.
  std::array<QString, kAcoesTranscricao> teclas{QStringLiteral("F9"), QStringLiteral("F7"),
                                                QStringLiteral("F8"), QStringLiteral("F11"),
                                                QStringLiteral("F12")};
  // The hidraw device of the foot pedal ("/dev/hidraw3"); empty for none.
  QString pedal;

  static constexpr int kRecuoMaximo = 30;
  // ~/.config/tavexSound/transcricao.ini (XDG_CONFIG_HOME honoured).
  static QString arquivoPadrao();
  // Missing or unreadable values keep their defaults.
  static PreferenciasTranscricao carrega(const QString& arquivo = arquivoPadrao());
  // Written whole through the atomic writer; throws ErroGravacao.
  void grava(const QString& arquivo = arquivoPadrao()) const;
};

// When a recording made here happened: the time of day it started and of every resume after a
// pause, with the recording's elapsed seconds there. An imported recording has none.
struct RelogioGravacao {
  // Milliseconds since midnight at the recording's second 0; none: no clock.
  std::optional<int> inicioMs;
  // (elapsed seconds of the recording, milliseconds since midnight) of each resume, in order.
  std::vector<std::pair<double, int>> retomadas;

  bool valido() const { return inicioMs.has_value(); }
  // Milliseconds since midnight at `segundos` of the recording (wrapping past midnight).
  std::optional<int> msNoInstante(double segundos) const;
  // The resumes as stored: "2710.500=15:10:00.250;..."; parsed back by retomadasDoTexto.
  QString textoRetomadas() const;
  static std::vector<std::pair<double, int>> retomadasDoTexto(const QString& texto);
};

// "14:32:05 (00:47:12)" with a clock, "00:47:12" without; seconds truncated.
QString textoRelogio(const RelogioGravacao& relogio, double segundos);

// A USB transcription foot pedal that presents itself as a HID device: the common three-pedal
// kind reports one bit per pedal in its first byte (1 left, 2 middle, 4 right).
struct EstadoPedais {
  bool esquerdo = false;
  bool central = false;
  bool direito = false;
  bool operator==(const EstadoPedais&) const = default;
};
// The pedals of one input report; none for a report that is no pedal state (empty, or bits
// beyond the three pedals set).
std::optional<EstadoPedais> lePedais(const QByteArray& relatorio);

enum class EventoPedal { VoltarPressionado, TocarPressionado, TocarSolto, AvancarPressionado };
// What changed from one state to the next: left and right act when pressed, the middle plays
// while it is held.
std::vector<EventoPedal> eventosPedais(const EstadoPedais& antes, const EstadoPedais& agora);

struct DispositivoPedal {
  QString caminho;  // /dev/hidrawN
  QString nome;     // what the device calls itself, with its USB ids
};
// The hidraw devices of this machine (/sys/class/hidraw); `raizSys` for tests.
QList<DispositivoPedal> listaPedais(const QString& raizSys = QStringLiteral("/sys/class/hidraw"),
                                    const QString& raizDev = QStringLiteral("/dev"));

// Reads a pedal's reports as they come (on the thread that owns it) and tells what changed.
class TLeitorPedal : public QObject {
  Q_OBJECT
 public:
  explicit TLeitorPedal(QObject* parent = nullptr);
  ~TLeitorPedal() override;
  // False with the reason in `erro` (in Portuguese) when the device cannot be read.
  bool abre(const QString& caminho, QString* erro);
  void fecha();
  bool aberto() const { return fd_ >= 0; }

 signals:
  void evento(tavex::EventoPedal evento);
  // The device went away or failed; it is closed.
  void perdido(const QString& motivo);

 private:
  void le();

  int fd_ = -1;
  QSocketNotifier* notificador_ = nullptr;
  EstadoPedais estado_;
};

}  // namespace tavex
