#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStyle>
#include <optional>

#include "core/formbase.h"

class QAbstractSlider;
class QProgressBar;
class QToolButton;
class QTime;
class QTimer;

namespace tavex {

namespace audio {
class TAudioFileIn;
class TAudioOutput;
class TDXAudioOut;
class TMP3In;
class TMP3Out;
class TWMAOut;
class TWMIn;
class TWaveIn;
class TWaveOut;
}  // namespace audio

class TVerificaSomThread;

// Milliseconds as "hh:mm:ss", the seconds truncated; hours may take more than two digits.
QString formataDuracao(qint64 milissegundos);
// A file's length as "hh:mm:ss" (hours may take more digits), or nothing with the reason in
// `erro`. Shows nothing, so a background thread may use it.
std::optional<QString> duracaoAudio(const QString& path, QString* erro = nullptr);
// Seconds of a text of duracaoAudio; 0 for anything unreadable.
int segundosDaDuracao(const QString& texto);

// Base of every window that plays or converts audio: one decoder of each kind, the encoders bound
// to them, one playback output, and a one-second timer that moves the position display.
class TfrmBaseSom : public TfrmBase {
  Q_OBJECT

 public:
  explicit TfrmBaseSom(QWidget* parent = nullptr);
  ~TfrmBaseSom() override;

  // Picks the decoder and encoder by the file's extension and binds the output to the decoder;
  // with pVerificarTamanho, TotalTime becomes the length of pastaSom + pFileName.
  virtual void verificaArquivoSom(const QString& pFileName, bool pVerificarTamanho);
  // Applies a pending seek and moves the position display; only while playing.
  virtual void updateControlesProgressoSom();

  // The duration probe: "hh:mm:ss", or nothing after telling the operator why.
  std::optional<QString> mp3Length(const QString& path);
  // The same in whole seconds.
  std::optional<int> duracaoSegundos(const QString& path);
  static int getTotalTime(const QTime& time);
  // Sample frame of the current decoder for a position in seconds; the end of the file from its
  // last whole second on.
  qint64 segundosParaSeek(int segundos) const;

  // Length of the current file in whole seconds.
  int TotalTime = 0;

  bool FExportando = false;
  audio::TAudioFileIn* audioFileIn = nullptr;
  audio::TAudioOutput* audioFileOut = nullptr;

  // Position display and conversion progress, set by the derived window (the progress bar wins
  // over the track bar).
  QProgressBar* progressBarSom = nullptr;
  QAbstractSlider* trackBarSom = nullptr;
  QProgressBar* progressBarExportar = nullptr;

  audio::TMP3In* mp3in = nullptr;
  audio::TWaveIn* wavin = nullptr;
  audio::TWMIn* wmain = nullptr;
  audio::TDXAudioOut* audioOut = nullptr;
  audio::TMP3Out* mp3out = nullptr;
  audio::TWaveOut* wavout = nullptr;
  audio::TWMAOut* wmaout = nullptr;
  QTimer* tmrSom = nullptr;

 protected:
  // A player button: its picture only, the name as tip and for screen readers.
  QToolButton* botaoPlayer(QStyle::StandardPixmap figura, const QString& nome);

  virtual void audioOutDone();
  // Called when a conversion ended, before the success message; false withholds that message
  // (the conversion failed, or what it wrote could not be put in place).
  virtual bool concluiConversao(bool sucesso) { return sucesso; }
  // The encoder's error as the operator should read it.
  virtual QString textoErroConversao(const QString& texto) const { return texto; }
  void tmrSomTimer();
  void wavoutDone();
  void wavoutProgress(audio::TAudioOutput* encoder);
  void wavoutThreadException(audio::TAudioOutput* encoder);

  // Seconds to jump to once playback runs; 0 for none.
  int FSeekPendente = 0;
  bool FConversaoFalhou = false;

  // File checks still running for this window. A new check makes the older ones pointless (their
  // results would be dropped), so they are told to stop; when the window goes, all of them are
  // stopped and awaited, so none outlives it hashing.
  void cancelaVerificacoes();

 private:
  friend class TVerificaSomThread;
  QList<QPointer<TVerificaSomThread>> verificacoes_;
};

}  // namespace tavex
