/*
 * Provides the shared machinery of the audio windows: three decoders, each tied to its own
 * encoder, and one playback output that reads whichever decoder the current file's extension
 * selects. verificaArquivoSom is where the choice changes: it rebinds audioFileIn, audioFileOut
 * and the playback output, and can reload TotalTime through the duration probe. The one-second
 * timer only calls updateControlesProgressoSom, which applies a pending seek and moves the
 * position display. The signals of all three encoders reach the same three slots, which share
 * FConversaoFalhou, so an exception reported before OnDone withholds the success message.
 */
#include "audio/basesom.h"

#include <QAbstractSlider>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProgressBar>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/platform/audiofilein.h"
#include "audio/platform/durationprobe.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
#include "audio/verificasom.h"
#include "core/caminhoseguro.h"
#include "core/dialogs.h"
#include "core/errors.h"

namespace tavex {

using namespace audio;

// Width 2 is only a minimum, so hours do not wrap. 3725999 ms gives s = 3725 and "01:02:05";
// 360000000 ms gives "100:00:00".
QString formataDuracao(qint64 milissegundos) {
  const qint64 s = milissegundos / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QString> duracaoAudio(const QString& path, QString* erro) {
  const DurationResult probe = probeAudioDuration(path);
  if (!probe.ok) {
    if (erro)
      *erro = probe.error;
    return std::nullopt;
  }
  // Fractions of a millisecond are truncated; 61.9 s becomes 61900 ms and then "00:01:01".
  return formataDuracao(qint64(probe.seconds * 1000.0));
}

int segundosDaDuracao(const QString& texto) {
  // Read as hours, minutes and seconds rather than as a time of day, so that 24 hours or more
  // still count.
  const QStringList parts = texto.split(QLatin1Char(':'));
  if (parts.size() != 3)
    return 0;
  qint64 total = 0;
  for (const QString& part : parts) {
    bool ok = false;
    const int value = part.toInt(&ok);
    if (!ok || value < 0)
      return 0;
    // "01:02:05" builds ((0·60+1)·60+2)·60+5 = 3725. Minutes and seconds are not capped at 59, so
    // "00:90:00" gives 5400.
    total = total * 60 + value;
  }
  // A total beyond int range gives 0, the same as unreadable text.
  return total > std::numeric_limits<int>::max() ? 0 : int(total);
}

TfrmBaseSom::TfrmBaseSom(QWidget* parent) : TfrmBase(parent) {
  mp3in = new TMP3In(this);
  wavin = new TWaveIn(this);
  wmain = new TWMIn(this);
  audioOut = new TDXAudioOut(this);
  mp3out = new TMP3Out(this);
  mp3out->setInput(mp3in);
  mp3out->setBitRate(mbr128);
  wavout = new TWaveOut(this);
  wavout->setInput(wavin);
  wavout->setBlockSize(512);
  wmaout = new TWMAOut(this);
  wmaout->setInput(wmain);
  wmaout->setDesiredBitrate(16);
  tmrSom = new QTimer(this);
  tmrSom->setInterval(1000);
  tmrSom->setTimerType(Qt::PreciseTimer);

  // Until a file names its kind, the MP3 pair is in use, so the output always has an input.
  audioFileIn = mp3in;
  audioFileOut = mp3out;
  audioOut->setInput(audioFileIn);

  // When playback ends, audioOutDone stops the output, clears the decoder's file name and stops
  // the timer.
  connect(audioOut, &TAudioOutput::OnDone, this, [this] { audioOutDone(); });
  connect(tmrSom, &QTimer::timeout, this, &TfrmBaseSom::tmrSomTimer);
  for (TAudioOutput* encoder :
       {static_cast<TAudioOutput*>(mp3out), static_cast<TAudioOutput*>(wavout),
        static_cast<TAudioOutput*>(wmaout)}) {
    // The encoder is captured in each lambda so that progress and error text are read from the one
    // that sent the signal.
    connect(encoder, &TAudioOutput::OnDone, this, &TfrmBaseSom::wavoutDone);
    connect(encoder, &TAudioOutput::OnProgress, this, [this, encoder] { wavoutProgress(encoder); });
    connect(encoder, &TAudioOutput::OnThreadException, this,
            [this, encoder] { wavoutThreadException(encoder); });
  }
}

TfrmBaseSom::~TfrmBaseSom() {
  // The outputs' workers read the decoders, which as children could go first.
  for (TAudioOutput* output :
       {static_cast<TAudioOutput*>(audioOut), static_cast<TAudioOutput*>(mp3out),
        static_cast<TAudioOutput*>(wavout), static_cast<TAudioOutput*>(wmaout)})
    output->Stop(false);
  cancelaVerificacoes();
  // QPointer is null for a check whose thread object is already gone.
  for (const QPointer<TVerificaSomThread>& verificacao : std::as_const(verificacoes_)) {
    if (!verificacao)
      continue;
    // A cancelled check ends within one block read. Only a file system that stopped answering
    // keeps it longer; it is then left to end on its own, touching nothing of this window.
    if (verificacao->wait(QDeadlineTimer(10000)))
      delete verificacao.data();
  }
}

void TfrmBaseSom::cancelaVerificacoes() {
  // Dropping the null entries first means that cancelar is called only on live threads, and the
  // list does not grow with dead ones.
  verificacoes_.removeAll(nullptr);
  for (const QPointer<TVerificaSomThread>& verificacao : std::as_const(verificacoes_))
    verificacao->cancelar();
}

void TfrmBaseSom::verificaArquivoSom(const QString& pFileName, bool pVerificarTamanho) {
  const QString extensao = QFileInfo(pFileName).suffix().toLower();
  // An unknown extension leaves the previous decoder and encoder pair in place. The output is
  // still rebound below.
  if (extensao == QLatin1String("mp3")) {
    audioFileIn = mp3in;
    audioFileOut = mp3out;
  } else if (extensao == QLatin1String("wav")) {
    audioFileIn = wavin;
    audioFileOut = wavout;
  } else if (extensao == QLatin1String("wma")) {
    audioFileIn = wmain;
    audioFileOut = wmaout;
  }
  audioOut->setInput(audioFileIn);
  if (!pVerificarTamanho)
    return;
  const CaminhoArquivo arquivo = caminhoNaPasta(pastaSom(), pFileName);
  // A path that caminhoNaPasta does not accept, a missing file or a failed probe sets TotalTime to
  // 0. A failed probe also shows the error dialog through mp3Length.
  TotalTime = arquivo.aceito() && QFileInfo(arquivo.caminho).isFile()
                  ? duracaoSegundos(arquivo.caminho).value_or(0)
                  : 0;
}

// Unlike duracaoAudio, this shows a dialog on failure, so it belongs on the GUI thread.
std::optional<QString> TfrmBaseSom::mp3Length(const QString& path) {
  QString erro;
  std::optional<QString> texto = duracaoAudio(path, &erro);
  if (!texto)
    dialogs().error(
        errorBoxText(QStringLiteral("Erro ao calcular o tempo de um áudio: "), AudioError(erro)));
  return texto;
}

std::optional<int> TfrmBaseSom::duracaoSegundos(const QString& path) {
  const std::optional<QString> texto = mp3Length(path);
  if (!texto)
    return std::nullopt;
  return segundosDaDuracao(*texto);
}

// QTime holds under 24 hours; longer durations go through segundosDaDuracao.
int TfrmBaseSom::getTotalTime(const QTime& time) {
  return time.hour() * 3600 + time.minute() * 60 + time.second();
}

qint64 TfrmBaseSom::segundosParaSeek(int segundos) const {
  if (!audioFileIn || audioFileIn->TotalTime() == 0)
    return 0;
  // Seconds at the file's own rate: scaling by the whole-second length would put a mark up to a
  // second late in a long file. The last whole second stands for the true end, so a segment that
  // ends there (the whole recording) takes in the final fraction too.
  if (segundos >= audioFileIn->TotalTime() || audioFileIn->SampleRate() <= 0)
    return audioFileIn->TotalSamples();
  // At 44100 Hz, 10 s becomes frame 441000. The min keeps a rounded-up length inside the file.
  return std::min(qint64(segundos) * audioFileIn->SampleRate(), audioFileIn->TotalSamples());
}

void TfrmBaseSom::updateControlesProgressoSom() {
  if (audioOut->Status() != tosPlaying)
    return;
  if (FSeekPendente != 0) {
    const int s = FSeekPendente;
    // The pending value is cleared before seeking, so each request is applied once.
    FSeekPendente = 0;
    audioFileIn->Seek(segundosParaSeek(s));
  }
  // This guard also protects the divisions below from a zero length.
  if (TotalTime <= 0)
    return;
  if (progressBarSom)
    progressBarSom->setValue(audioOut->TimeElapsed() * progressBarSom->maximum() / TotalTime);
  else if (trackBarSom)
    trackBarSom->setValue(audioOut->TimeElapsed() * trackBarSom->maximum() / TotalTime);
}

QToolButton* TfrmBaseSom::botaoPlayer(QStyle::StandardPixmap figura, const QString& nome) {
  auto* b = new QToolButton;
  b->setIcon(style()->standardIcon(figura));
  b->setToolTip(nome);
  b->setAccessibleName(nome);
  return b;
}

void TfrmBaseSom::audioOutDone() {
  audioOut->Stop(false);
  audioFileIn->setFileName(QString());
  tmrSom->stop();
}

void TfrmBaseSom::tmrSomTimer() {
  updateControlesProgressoSom();
}

void TfrmBaseSom::wavoutProgress(TAudioOutput* encoder) {
  if (progressBarExportar)
    progressBarExportar->setValue(encoder->Progress());
}

void TfrmBaseSom::wavoutThreadException(TAudioOutput* encoder) {
  // The flag is read and cleared by wavoutDone when the encoder finishes.
  FConversaoFalhou = true;
  dialogs().error(QStringLiteral("Erro ao converter o arquivo de áudio! ") +
                  textoErroConversao(encoder->ExceptionMessage()));
}

void TfrmBaseSom::wavoutDone() {
  const bool sucesso = !FConversaoFalhou;
  FConversaoFalhou = false;
  // concluiConversao runs on failure too, so a derived window can clean up. Its result only
  // decides whether the success message is shown.
  if (concluiConversao(sucesso))
    dialogs().inform(QStringLiteral("Exportação Concluída!"));
  if (progressBarExportar)
    progressBarExportar->hide();
  FExportando = false;
  // Only the file name is passed, because verificaArquivoSom joins it with pastaSom again. This
  // reloads TotalTime for the decoder's current file.
  verificaArquivoSom(QFileInfo(audioFileIn->FileName()).fileName(), true);
}

}  // namespace tavex
