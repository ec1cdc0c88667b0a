#pragma once

#include <QSlider>
#include <QString>
#include <functional>
#include <memory>

#include "audio/basesom.h"
#include "audio/transcricao.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;
class QToolButton;

namespace tavex {

namespace audio {
class TEnvoltoriaThread;
}

class DBNavigator;
class TAtalhosGlobais;
class TLeitorPedal;
class TFormaOnda;
class DataBinder;
class Dataset;
class DatasetTableModel;

// The description of the segment that stands for the whole recording.
inline const QString kTrechoCompleto = QStringLiteral("Completo");

// Track-bar units (0 to 1000) of a mouse position x on a bar `largura` pixels wide; a drag past
// either end counts as that end.
int unidadesTrilha(int x, int largura);
// Output volume in hundredths of a decibel for the volume bar's position 0 to 100.
int volumeDaPosicao(int posicao);
// Seconds of a typed time "h:mm" or "h:mm:ss" (the locale's time separator or ":"); hours may
// pass 23, since recordings may. Throws Error for anything else.
int segundosDoTexto(const QString& texto);
// The proposed export file name: in `padrao` the first ".extensão" (any case) becomes "." +
// `extensao`, then the first "[...]" becomes `numero`.
QString nomeExportacao(const QString& padrao, const QString& extensao, const QString& numero);

// A track bar that also shows a selected range and can hide its thumb. The window handles the
// mouse itself: the bar only passes on the pixel x of each press, move and release.
class TTrackBarSelecao : public QSlider {
  Q_OBJECT
 public:
  explicit TTrackBarSelecao(QWidget* parent = nullptr);

  int SelStart() const { return selStart_; }
  int SelEnd() const { return selEnd_; }
  void setSelection(int inicio, int fim);
  bool thumbVisible() const { return thumbVisible_; }
  void setThumbVisible(bool visible);

  // 1 while a selection is being dragged.
  int tag = 0;
  std::function<void(int x)> onMouseDown, onMouseMove, onMouseUp;

 signals:
  // The selection or the thumb's visibility changed.
  void mudou();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int selStart_ = 0;
  int selEnd_ = 0;
  bool thumbVisible_ = true;
};

// Lists, plays, marks and exports the segments of one minutes record's recording. The caller
// sets filenameSom, idMestre, tamanhoMaximo and sessaoNumero, in this order, before showing it.
class TfrmMarcacoes : public TfrmBaseSom {
  Q_OBJECT
  Q_PROPERTY(QString filenameSom READ filenameSom WRITE setFilenameSom)
  Q_PROPERTY(int idMestre READ idMestre WRITE setIdMestre)
  Q_PROPERTY(int tamanhoMaximo READ tamanhoMaximo WRITE setTamanhoMaximo)
  Q_PROPERTY(QString sessaoNumero READ sessaoNumero WRITE setSessaoNumero)

 public:
  explicit TfrmMarcacoes(QWidget* parent = nullptr);
  ~TfrmMarcacoes() override;

  QString filenameSom() const { return FFilenameSom; }
  void setFilenameSom(const QString& nome);
  int idMestre() const { return FIdMestre; }
  void setIdMestre(int id);
  int tamanhoMaximo() const { return FTamanhoMaximo; }
  void setTamanhoMaximo(int segundos) { FTamanhoMaximo = segundos; }
  QString sessaoNumero() const { return FSessaoNumero; }
  void setSessaoNumero(const QString& numero);

  QString exportacaoNome() const { return fExportacaoNome; }
  bool demarcandoSelecao() const { return FDemarcarSelecao; }

  void updateControlesProgressoSom() override;
  // Esc and the close button wait for a running export to end.
  void reject() override;
  // Plays the recording from second s; nothing while an export runs.
  void play(int s);

  void btnTocarClick();
  void btnPausarClick();
  void btnPararClick();
  void btnVoltarClick();
  void btnAvancarClick();
  void btnDemarcarInicioClick();
  void btnDemarcarFimClick();
  void btnDemarcarSelecaoClick();
  void btnExportarClick();
  void trkProgressoMouseDown(int x);
  void trkProgressoMouseMove(int x);
  void trkProgressoMouseUp(int x);
  // The same, in the bar's units: the waveform passes its mouse on through these.
  void trilhaPressionada(int unidades);
  void trilhaMovida(int unidades);
  void trilhaSolta();
  void trkVolumeChange();

  // Writing the minutes: speed with the pitch kept (0.5 to 2.0), the step back on resuming, the
  // keys that act while another program has the focus, the foot pedal.
  double velocidade() const;
  void setVelocidade(double velocidade);
  // Resumes a paused playback the set seconds earlier (never before the recording's start).
  void retoma();
  void executa(tavex::AcaoTranscricao acao);
  void eventoPedal(tavex::EventoPedal evento);
  // Applies this station's transcription settings (read from its file when the window is made).
  void aplicaPreferencias(const PreferenciasTranscricao& preferencias);
  const PreferenciasTranscricao& preferencias() const { return preferencias_; }
  const RelogioGravacao& relogio() const { return relogio_; }
  TAtalhosGlobais* atalhos() const { return atalhos_.get(); }

  std::unique_ptr<Dataset> tblMarcacoes;

  QTableView* grdMarcacoes = nullptr;
  QLineEdit* edtDescricao = nullptr;
  QLineEdit* edtInicio = nullptr;
  QLineEdit* edtFim = nullptr;
  DBNavigator* navMarcacoes = nullptr;
  QToolButton* btnDemarcarInicio = nullptr;
  QToolButton* btnDemarcarFim = nullptr;
  QPushButton* btnDemarcarSelecao = nullptr;
  TTrackBarSelecao* trkProgresso = nullptr;
  TFormaOnda* ondaProgresso = nullptr;
  QToolButton* btnVoltar = nullptr;
  QToolButton* btnTocar = nullptr;
  QToolButton* btnPausar = nullptr;
  QToolButton* btnAvancar = nullptr;
  QToolButton* btnParar = nullptr;
  QLabel* lblTempo = nullptr;
  QSlider* trkVolume = nullptr;
  // Speed in tenths (5 to 20) and its text ("1,0×").
  QSlider* trkVelocidade = nullptr;
  QLabel* lblVelocidade = nullptr;
  // Why the keys or the pedal do not work, when they do not; hidden otherwise.
  QLabel* lblAtalhos = nullptr;
  QGroupBox* grpExportacao = nullptr;
  QRadioButton* rdoMp3 = nullptr;
  QRadioButton* rdoWma = nullptr;
  QRadioButton* rdoWav = nullptr;
  QPushButton* btnExportar = nullptr;
  QProgressBar* barExportar = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // The end of the file leaves the decoder as it is: segments play again from it.
  void audioOutDone() override {}

 private:
  void criaControles();
  void FormCreate();
  void FormShow();
  void configuraCampos();
  void tblMarcacoesAfterInsert();
  void tblMarcacoesAfterEdit();
  void focaDescricao();
  void tblMarcacoesBeforePost();
  void mostraSelecao();
  void tblMarcacoesAfterScroll();
  void setModoSelecao(bool ativo);
  void setPlayerHabilitado(bool habilitado);
  void marca(const QString& campo);
  void iniciaEnvoltoria();
  void aplicaEnvoltoria();
  void atualizaLimites();
  int inicio() const;
  int fim() const;
  void mostraTempo(double segundos);
  void fimAlcancado();
  void carregaRelogio();
  void salta(int segundos);
  void mostraAvisosAtalhos();

  std::unique_ptr<DataBinder> binder_;
  std::unique_ptr<DatasetTableModel> modelo_;
  QString FFilenameSom;
  int FIdMestre = 0;
  int FTamanhoMaximo = 0;
  QString FSessaoNumero;
  QString fExportacaoNome;
  // The chosen export target and the file beside it that the encoder writes until it ends.
  QString exportacaoDestino_;
  QString exportacaoParcial_;
  bool FDemarcarSelecao = false;
  int FA = 0;
  int FB = 0;
  bool FIniciando = false;
  bool mostrada_ = false;
  bool concluiConversao(bool sucesso) override;
  QString textoErroConversao(const QString& texto) const override;
  void descartaParcial();
  // The waveform's envelope, made in the background; stopped and awaited when the window goes.
  std::unique_ptr<audio::TEnvoltoriaThread> envoltoria_;
  int geracaoEnvoltoria_ = 0;
  QTimer* tmrEnvoltoria_ = nullptr;
  // The second the time label shows: what marking takes.
  int segundosMostrados_ = 0;
  PreferenciasTranscricao preferencias_;
  RelogioGravacao relogio_;
  std::unique_ptr<TAtalhosGlobais> atalhos_;
  std::unique_ptr<TLeitorPedal> pedal_;
  QStringList avisosAtalhos_;
  QString avisoPedal_;
  QList<QObject*> atalhosLocais_;
};

}  // namespace tavex
