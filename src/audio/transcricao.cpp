/*
 * Reads and writes the clerk's transcription settings in an INI file, turns a recording's elapsed
 * seconds into the time of day through its start and resume anchors, and reads a HID foot pedal.
 * `textoRetomadas` writes the anchor text that `retomadasDoTexto` parses back. For the pedal,
 * `listaPedais` offers hidraw devices and `TLeitorPedal::abre` opens one without blocking. A
 * socket notifier then calls `le`, which decodes each report with `lePedais` and diffs it against
 * the last state with `eventosPedais`. It emits one `evento` per change. On end of file or a read
 * error it closes the device and emits `perdido`.
 */
#include "audio/transcricao.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTime>
#include <cerrno>
#include <cmath>

#include "common/escritaatomica.h"
#include "common/textosistema.h"

namespace tavex {

namespace {

// Milliseconds in a day, used to fold any count into 0..kMsDia-1.
constexpr int kMsDia = 24 * 3600 * 1000;

const char* const kChavesTeclas[kAcoesTranscricao] = {"TocarPausar", "Voltar", "Avancar",
                                                      "MaisDevagar", "MaisRapido"};

// The double modulo also wraps negatives: -1000 gives 86399000, written "23:59:59.000".
QString textoMs(int ms) {
  return QTime::fromMSecsSinceStartOfDay(((ms % kMsDia) + kMsDia) % kMsDia)
      .toString(QStringLiteral("HH:mm:ss.zzz"));
}

// Tries the form with milliseconds first, then whole seconds: "15:10:00" gives 54600000.
std::optional<int> msDoTexto(const QString& texto) {
  const QTime t = QTime::fromString(texto, QStringLiteral("HH:mm:ss.zzz"));
  if (t.isValid())
    return t.msecsSinceStartOfDay();
  const QTime s = QTime::fromString(texto, QStringLiteral("HH:mm:ss"));
  if (s.isValid())
    return s.msecsSinceStartOfDay();
  return std::nullopt;
}

}  // namespace

// The switch covers every enumerator; the empty result after it is reached only for a value
// outside the enum.
QString nomeAcao(AcaoTranscricao acao) {
  switch (acao) {
    case AcaoTranscricao::TocarPausar:
      return QStringLiteral("Tocar / pausar");
    case AcaoTranscricao::Voltar:
      return QStringLiteral("Voltar %1 s").arg(kSaltoTranscricao);
    case AcaoTranscricao::Avancar:
      return QStringLiteral("Avançar %1 s").arg(kSaltoTranscricao);
    case AcaoTranscricao::MaisDevagar:
      return QStringLiteral("Mais devagar");
    case AcaoTranscricao::MaisRapido:
      return QStringLiteral("Mais rápido");
  }
  return QString();
}

// ---- preferences ----

QString PreferenciasTranscricao::arquivoPadrao() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/tavexSound/transcricao.ini");
}

// A missing file returns the defaults untouched. A key that is present replaces its default even
// when written empty, which clears that key. A key that is absent keeps its default.
PreferenciasTranscricao PreferenciasTranscricao::carrega(const QString& arquivo) {
  PreferenciasTranscricao p;
  if (!QFileInfo(arquivo).isFile())
    return p;
  QSettings ini(arquivo, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("Transcricao"));
  bool ok = false;
  const int recuo = ini.value(QStringLiteral("RecuoSegundos")).toInt(&ok);
  // Only an integer from 0 to kRecuoMaximo is taken: "45" or "abc" keeps 2.
  if (ok && recuo >= 0 && recuo <= kRecuoMaximo)
    p.recuoSegundos = recuo;
  for (int i = 0; i < kAcoesTranscricao; ++i) {
    const QVariant v = ini.value(QString::fromLatin1(kChavesTeclas[i]));
    if (v.isValid())
      p.teclas[size_t(i)] = v.toString().trimmed();
  }
  p.pedal = ini.value(QStringLiteral("Pedal")).toString().trimmed();
  return p;
}

// Builds the same group and keys that `carrega` reads. Creating the folder comes first, because
// the atomic write needs it, and mode 0600 keeps the file to its owner.
void PreferenciasTranscricao::grava(const QString& arquivo) const {
  QString texto = QStringLiteral("[Transcricao]\nRecuoSegundos=%1\n").arg(recuoSegundos);
  for (int i = 0; i < kAcoesTranscricao; ++i)
    texto += QString::fromLatin1(kChavesTeclas[i]) + QLatin1Char('=') + teclas[size_t(i)] +
             QLatin1Char('\n');
  texto += QStringLiteral("Pedal=") + pedal + QLatin1Char('\n');
  const QString pasta = QFileInfo(arquivo).absolutePath();
  if (!QDir().mkpath(pasta))
    throw ErroGravacao(QStringLiteral("Não foi possível criar a pasta \"%1\".")
                           .arg(QDir::toNativeSeparators(pasta)));
  gravaArquivoAtomico(arquivo, texto.toUtf8(), 0600);
}

// ---- clock ----

std::optional<int> RelogioGravacao::msNoInstante(double segundos) const {
  // Without a start time there is no clock at all.
  if (!inicioMs)
    return std::nullopt;
  // The last anchor at or before that second: the recording ran without a pause from there.
  double base = 0;
  int ms = *inicioMs;
  // Relies on `retomadas` being in ascending order. With a start of 14:00:00.000 and the anchor
  // (2710.5, 15:10:00.250), second 2720 uses that anchor and gives 15:10:09.750. Second 100 stops
  // before it and gives 14:01:40.000.
  for (const auto& [decorrido, hora] : retomadas) {
    if (decorrido > segundos)
      break;
    base = decorrido;
    ms = hora;
  }
  // Summed in 64 bits so a long recording cannot overflow before the wrap. Fractions of a
  // millisecond are dropped.
  const qint64 total = qint64(ms) + qint64(std::floor((segundos - base) * 1000.0));
  // Wraps past midnight: 23:59:59 plus 2 s gives 00:00:01.
  return int(((total % kMsDia) + kMsDia) % kMsDia);
}

QString RelogioGravacao::textoRetomadas() const {
  QStringList partes;
  for (const auto& [decorrido, hora] : retomadas)
    partes << QString::number(decorrido, 'f', 3) + QLatin1Char('=') + textoMs(hora);
  return partes.join(QLatin1Char(';'));
}

std::vector<std::pair<double, int>> RelogioGravacao::retomadasDoTexto(const QString& texto) {
  std::vector<std::pair<double, int>> r;
  // SkipEmptyParts makes a trailing or doubled ';' harmless.
  for (const QString& parte : texto.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const int igual = parte.indexOf(QLatin1Char('='));
    bool ok = false;
    const double decorrido = parte.left(igual).trimmed().toDouble(&ok);
    const std::optional<int> hora = msDoTexto(parte.mid(igual + 1).trimmed());
    // A line this program did not write, or out of order, is no anchor.
    if (igual < 0 || !ok || !hora || decorrido < 0 || (!r.empty() && decorrido < r.back().first))
      continue;
    // Equal elapsed values are kept. In "5=10:00:00;3=11:00:00" the second part is dropped.
    r.emplace_back(decorrido, *hora);
  }
  return r;
}

QString textoRelogio(const RelogioGravacao& relogio, double segundos) {
  // Negative seconds count as 0, and fractions are cut: 2832.9 shows "00:47:12". Hours are not
  // wrapped, so 100 h shows "100".
  const qint64 s = qint64(std::max(0.0, segundos));
  const QString decorrido = QStringLiteral("%1:%2:%3")
                                .arg(s / 3600, 2, 10, QLatin1Char('0'))
                                .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(s % 60, 2, 10, QLatin1Char('0'));
  const std::optional<int> ms = relogio.msNoInstante(std::max(0.0, segundos));
  if (!ms)
    return decorrido;
  return QTime::fromMSecsSinceStartOfDay(*ms).toString(QStringLiteral("HH:mm:ss")) +
         QStringLiteral(" (") + decorrido + QLatin1Char(')');
}

// ---- pedal ----

std::optional<EstadoPedais> lePedais(const QByteArray& relatorio) {
  // Only the first byte counts. 0x05 means left and right pressed; 0x08 is rejected.
  if (relatorio.isEmpty())
    return std::nullopt;
  const auto bits = quint8(relatorio[0]);
  if (bits & ~quint8(0x07))
    return std::nullopt;
  return EstadoPedais{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

// Events come in the order back, forward, play. From {central} to {esquerdo} the result is
// VoltarPressionado, then TocarSolto. Releasing left or right produces nothing.
std::vector<EventoPedal> eventosPedais(const EstadoPedais& antes, const EstadoPedais& agora) {
  std::vector<EventoPedal> r;
  if (agora.esquerdo && !antes.esquerdo)
    r.push_back(EventoPedal::VoltarPressionado);
  if (agora.direito && !antes.direito)
    r.push_back(EventoPedal::AvancarPressionado);
  if (agora.central != antes.central)
    r.push_back(agora.central ? EventoPedal::TocarPressionado : EventoPedal::TocarSolto);
  return r;
}

QList<DispositivoPedal> listaPedais(const QString& raizSys, const QString& raizDev) {
  QList<DispositivoPedal> lista;
  const QStringList nomes = QDir(raizSys).entryList(
      {QStringLiteral("hidraw*")}, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  // Built once. "HID_ID=0003:000005F3:000000FF" yields vendor "5F3" and product "FF", written
  // below as "05f3:00ff".
  static const QRegularExpression ids(
      QStringLiteral("^HID_ID=[0-9A-Fa-f]+:0*([0-9A-Fa-f]{1,4}):0*([0-9A-Fa-f]{1,4})$"));
  for (const QString& nome : nomes) {
    QFile uevent(raizSys + QLatin1Char('/') + nome + QStringLiteral("/device/uevent"));
    QString descricao;
    QString usb;
    if (uevent.open(QIODevice::ReadOnly)) {
      for (const QByteArray& linha : uevent.readAll().split('\n')) {
        const QString l = QString::fromUtf8(linha).trimmed();
        if (l.startsWith(QLatin1String("HID_NAME=")))
          descricao = l.mid(9);
        const QRegularExpressionMatch m = ids.match(l);
        if (m.hasMatch())
          usb = m.captured(1).rightJustified(4, QLatin1Char('0')).toLower() + QLatin1Char(':') +
                m.captured(2).rightJustified(4, QLatin1Char('0')).toLower();
      }
    }
    if (descricao.isEmpty())
      descricao = QStringLiteral("Dispositivo sem nome");
    if (!usb.isEmpty())
      descricao += QStringLiteral(" [") + usb + QLatin1Char(']');
    // The device path is formed from raizDev and the sysfs entry's name, not read from sysfs.
    lista.push_back({raizDev + QLatin1Char('/') + nome, descricao});
  }
  return lista;
}

TLeitorPedal::TLeitorPedal(QObject* parent) : QObject(parent) {}

TLeitorPedal::~TLeitorPedal() {
  fecha();
}

// Closing first lets a second `abre` replace the previous device. O_NONBLOCK lets `le` drain until
// EAGAIN without stalling the thread.
bool TLeitorPedal::abre(const QString& caminho, QString* erro) {
  fecha();
  fd_ = ::open(QFile::encodeName(caminho).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    const int e = errno;
    if (erro)
      *erro =
          e == EACCES
              ? QStringLiteral(
                    "sem permissão para ler \"%1\" (a regra do udev que acompanha "
                    "o programa dá essa permissão; veja o README)")
                    .arg(caminho)
              : QStringLiteral("não foi possível abrir \"%1\": %2").arg(caminho, textoDoSistema(e));
    return false;
  }
  // Starting from all pedals released makes a pedal already held at open report its press with the
  // first report.
  estado_ = {};
  notificador_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notificador_, &QSocketNotifier::activated, this, &TLeitorPedal::le);
  return true;
}

void TLeitorPedal::fecha() {
  if (notificador_) {
    // Disabled before deletion, so no further activation arrives for a descriptor about to close.
    // Calling `fecha` twice does nothing more.
    notificador_->setEnabled(false);
    delete notificador_;
    notificador_ = nullptr;
  }
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

void TLeitorPedal::le() {
  // hidraw hands one whole report per read.
  char relatorio[64];
  for (;;) {
    const ssize_t n = ::read(fd_, relatorio, sizeof relatorio);
    if (n > 0) {
      const std::optional<EstadoPedais> agora = lePedais(QByteArray(relatorio, int(n)));
      // A report that is no pedal state is skipped without changing the stored state.
      if (!agora)
        continue;
      const EstadoPedais antes = estado_;
      // The new state is stored before any signal, so a slot that reopens or closes the reader
      // finds it consistent.
      estado_ = *agora;
      for (const EventoPedal e : eventosPedais(antes, *agora))
        emit evento(e);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      return;
    // End of file (a pipe whose writer left) or an error (the pedal was unplugged).
    const QString motivo =
        n == 0 ? QStringLiteral("o pedal foi desconectado")
               : QStringLiteral("o pedal deixou de responder: ") + textoDoSistema(errno);
    // Closed before the signal, so receivers already see `aberto()` false.
    fecha();
    emit perdido(motivo);
    return;
  }
}

}  // namespace tavex
