#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace tavex {

namespace audio {
struct Envoltoria;
}

class TTrackBarSelecao;

// The recording's waveform drawn along a track bar: the bar's position, selection and thumb are
// shown over it, and the mouse is passed on in the bar's units (0 to 1000), so that both behave
// as one control.
class TFormaOnda : public QWidget {
  Q_OBJECT
 public:
  explicit TFormaOnda(TTrackBarSelecao* trilha, QWidget* parent = nullptr);

  void setEnvoltoria(std::shared_ptr<const audio::Envoltoria> envoltoria);
  const audio::Envoltoria* envoltoria() const { return envoltoria_.get(); }
  // A text shown in place of the picture (why there is none); empty for none.
  void setMensagem(const QString& texto);
  QString mensagem() const { return mensagem_; }
  // Thousandths of the file read while the picture is made; -1 when unknown.
  void setProgresso(int milesimos);
  // Seconds the bar's full length stands for; 0 takes the envelope's own length.
  void setDuracao(int segundos);
  // Seconds where segments begin or end.
  void setLimites(std::vector<int> segundos);
  const std::vector<int>& limites() const { return limites_; }

  std::function<void(int unidades)> onMouseDown, onMouseMove, onMouseUp;
  // The text for the second under the mouse ("14:32:05 (00:47:12)"), drawn beside the cursor.
  std::function<QString(double segundos)> textoDoInstante;
  // What is drawn beside the cursor now; empty when the mouse is elsewhere.
  QString textoSobCursor() const;

  QSize sizeHint() const override { return {400, 72}; }
  QSize minimumSizeHint() const override { return {100, 48}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int xDasUnidades(int unidades) const;
  int xDosSegundos(double segundos) const;
  double segundosTotais() const;

  TTrackBarSelecao* trilha_;
  std::shared_ptr<const audio::Envoltoria> envoltoria_;
  int pico_ = 32768;  // the sample value drawn at full height
  QString mensagem_;
  int duracao_ = 0;
  int progresso_ = -1;
  std::vector<int> limites_;
  int xCursor_ = -1;
};

}  // namespace tavex
