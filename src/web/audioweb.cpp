/*
 * Helpers for serving recordings over HTTP. descreve turns a file into its size, time and entity
 * tag; leFaixa, etagCoincide and the date functions read and write the request headers built on
 * these values; tipoPorExtensao picks the content type. CacheMp3 converts a WMA recording to MP3
 * once through converteParaMp3. A set of names under a mutex lets concurrent requests for one file
 * share a single conversion, and a temporary file plus a rename keeps other processes from seeing
 * partial output.
 */
#include "web/audioweb.h"

#include <sys/stat.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>

#include "audio/platform/audiofilein.h"
#include "audio/platform/mp3out.h"
#include "common/escritaatomica.h"

namespace tavex::web {

std::optional<ArquivoServido> descreve(const QString& caminho, const QByteArray& tipo) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is described with its target's size
  // and time; a directory or a missing path gives nullopt.
  if (::stat(QFile::encodeName(caminho).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  ArquivoServido a;
  a.caminho = caminho;
  a.tipo = tipo;
  a.tamanho = st.st_size;
  a.modificado = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
  const qint64 ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  // Example: a file of 1000 bytes gives a tag that starts with "3e8-, followed by the modification
  // time in nanoseconds and the inode, both in hexadecimal.
  a.etag = '"' + QByteArray::number(a.tamanho, 16) + '-' + QByteArray::number(ns, 16) + '-' +
           QByteArray::number(static_cast<qulonglong>(st.st_ino), 16) + '"';
  return a;
}

Faixa leFaixa(const QByteArray& range, qint64 tamanho) {
  Faixa f;
  static const QRegularExpression forma(
      QStringLiteral("^\\s*bytes\\s*=\\s*(\\d*)\\s*-\\s*(\\d*)\\s*$"));
  const QRegularExpressionMatch m = forma.match(QString::fromLatin1(range));
  if (range.isEmpty() || !m.hasMatch())
    return f;
  const QString a = m.captured(1), b = m.captured(2);
  // At most 18 digits, so toLongLong cannot overflow a qint64, whose maximum has 19 digits.
  if ((a.isEmpty() && b.isEmpty()) || a.size() > 18 || b.size() > 18)
    return f;
  if (a.isEmpty()) {  // the last b bytes
    // Example for a 1000-byte file: bytes=-200 gives 800 to 999, and bytes=-5000 is cut to the
    // whole file, 0 to 999.
    const qint64 n = b.toLongLong();
    if (n == 0 || tamanho == 0) {
      f.tipo = Faixa::Tipo::Impossivel;
      return f;
    }
    f.tipo = Faixa::Tipo::Parcial;
    f.inicio = std::max<qint64>(0, tamanho - n);
    f.fim = tamanho - 1;
    return f;
  }
  const qint64 inicio = a.toLongLong();
  if (!b.isEmpty() && b.toLongLong() < inicio)
    return f;  // malformed: ignored
  if (inicio >= tamanho) {
    f.tipo = Faixa::Tipo::Impossivel;
    return f;
  }
  f.tipo = Faixa::Tipo::Parcial;
  f.inicio = inicio;
  // Example for a 1000-byte file: bytes=500- and bytes=500-2000 both give 500 to 999, while
  // bytes=1000- was already Impossivel above.
  f.fim = b.isEmpty() ? tamanho - 1 : std::min(b.toLongLong(), tamanho - 1);
  return f;
}

bool etagCoincide(const QByteArray& ifNoneMatch, const QByteArray& etag) {
  if (ifNoneMatch.trimmed() == "*")
    return true;
  for (QByteArray tag : ifNoneMatch.split(',')) {
    tag = tag.trimmed();
    // Dropping the W/ prefix makes a weak tag match the strong tag that has the same value.
    if (tag.startsWith("W/"))
      tag = tag.mid(2);
    if (tag == etag)
      return true;
  }
  return false;
}

QByteArray dataHttp(const QDateTime& quando) {
  // The C locale gives English day and month names whatever the system locale is.
  return QLocale::c()
      .toString(quando.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
      .toLatin1();
}

std::optional<QDateTime> leDataHttp(const QByteArray& texto) {
  QDateTime d = QLocale::c().toDateTime(QString::fromLatin1(texto.trimmed()),
                                        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
  if (!d.isValid())
    return std::nullopt;
  d.setTimeSpec(Qt::UTC);
  return d;
}

QByteArray tipoPorExtensao(const QString& nome) {
  const QString ext = QFileInfo(nome).suffix().toLower();
  if (ext == QLatin1String("mp3"))
    return "audio/mpeg";
  if (ext == QLatin1String("wav"))
    return "audio/wav";
  if (ext == QLatin1String("wma"))
    return "audio/x-ms-wma";
  return {};
}

void converteParaMp3(const QString& origem, const QString& destino) {
  // The audio platform delivers its events to the thread that owns the encoder, through an event
  // loop: the conversion gets a Qt thread of its own, whatever thread asked for it.
  QString erro;
  // The lambda captures erro and the paths by reference; wait below keeps them alive until the
  // thread ends, and the message is then thrown as ErroConversao on the caller's thread.
  std::unique_ptr<QThread> t(QThread::create([&] {
    audio::TWMIn entrada;
    entrada.setFileName(origem);
    if (!entrada.Valid()) {
      erro = QStringLiteral("arquivo de áudio ilegível");
      return;
    }
    audio::TMP3Out saida;
    saida.setBitRate(audio::mbr128);
    saida.setInput(&entrada);
    saida.setFileName(destino);
    QEventLoop loop;
    bool falhou = false;
    // Both signals are connected before Run, and the loop runs until OnDone; OnThreadException
    // only marks the failure, and its message is read after the loop.
    QObject::connect(&saida, &audio::TAudioOutput::OnThreadException, &loop,
                     [&] { falhou = true; });
    QObject::connect(&saida, &audio::TAudioOutput::OnDone, &loop, &QEventLoop::quit);
    try {
      saida.Run();
    } catch (const std::exception& e) {
      erro = QString::fromUtf8(e.what());
      return;
    }
    loop.exec();
    if (falhou)
      erro = saida.ExceptionMessage();
  }));
  t->start();
  t->wait();
  if (!erro.isEmpty())
    throw ErroConversao(erro);
}

CacheMp3::CacheMp3(QString pasta) : pasta_(std::move(pasta)) {}

QString CacheMp3::mp3De(const QString& wma, qint64 ataId) {
  const std::optional<ArquivoServido> fonte = descreve(wma, {});
  if (!fonte)
    throw ErroConversao(QStringLiteral("gravação não encontrada"));
  // Example: record 42 with a 1000-byte source gives 42-1000-3e8- followed by the time and inode
  // in hexadecimal; any change of size, time or inode changes the name.
  const QString nome = QStringLiteral("%1-%2-%3.mp3")
                           .arg(ataId)
                           .arg(fonte->tamanho)
                           .arg(QString::fromLatin1(fonte->etag.mid(1, fonte->etag.size() - 2)));
  const QString destino = pasta_ + QLatin1Char('/') + nome;
  std::unique_lock trava(mutex_);
  // Waits while any thread converts this same name, then checks for the file under the lock, so a
  // conversion that has just finished is reused.
  pronto_.wait(trava, [&] { return !convertendo_.count(nome); });
  if (QFileInfo(destino).isFile())
    return destino;
  convertendo_.insert(nome);
  trava.unlock();
  struct Libera {
    CacheMp3& c;
    QString nome;
    ~Libera() {
      {
        std::lock_guard g(c.mutex_);
        c.convertendo_.erase(nome);
      }
      c.pronto_.notify_all();
    }
  } libera{*this, nome};

  if (!QDir().mkpath(pasta_))
    throw ErroConversao(QStringLiteral("pasta de cache inacessível: ") + pasta_);
  // Written beside its place under a hidden name of this process, then renamed: a reader in
  // this or another process never sees half a file.
  const QString temporario =
      pasta_ + QStringLiteral("/.%1.%2.tmp").arg(nome).arg(QCoreApplication::applicationPid());
  try {
    converteParaMp3(wma, temporario);
    // Irreversible: the conversion takes its name. If the process dies before, only the hidden
    // temporary file is left, which no request ever serves; the next request converts again.
    substituiAtomico(temporario, destino, 0644);
  } catch (const ErroGravacao&) {
    QFile::remove(temporario);
    throw ErroConversao(QStringLiteral("não foi possível guardar a conversão"));
  } catch (...) {
    QFile::remove(temporario);
    throw;
  }
  // Conversions of earlier versions of this record's recording are of no more use.
  const QStringList antigas =
      QDir(pasta_).entryList({QStringLiteral("%1-*.mp3").arg(ataId)}, QDir::Files);
  for (const QString& antiga : antigas)
    if (antiga != nome)
      QFile::remove(pasta_ + QLatin1Char('/') + antiga);
  return destino;
}

}  // namespace tavex::web
