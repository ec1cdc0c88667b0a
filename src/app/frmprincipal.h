#pragma once

#include <QSet>
#include <memory>

#include "audio/basesom.h"
#include "core/arquivosata.h"

class QCheckBox;
class QColor;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStatusBar;
class QToolButton;

namespace tavex {

class DBNavigator;
class DataBinder;
class Dataset;
class NullableDateEdit;
class TAlertUpdate;

// The main window: the minutes-record window and the place of the audio operations.
class TfrmPrincipal : public TfrmBaseSom {
  Q_OBJECT
  Q_PROPERTY(bool arquivoValido READ arquivoValido WRITE setArquivoValido)
 public:
  explicit TfrmPrincipal(QWidget* parent = nullptr);
  ~TfrmPrincipal() override;

  static QString caption();

  // Whether an operator logged in during creation; without one the program ends.
  bool logado() const { return logado_; }

  bool arquivoValido() const { return FArquivoValido; }
  void setArquivoValido(bool valido);

  // Opens the record table on its last record, as showing the window does.
  void abreAtas();

  void trataEsc() override;

  // Starts the background check of the current record's file; playback waits for its result.
  void verificaArquivoSom(const QString& pFileName, bool pVerificarTamanho) override;
  // Plays the current record's file from second s, read through the listening folder.
  void play(int s);

  // The check's two steps, on the main thread; a step for a record that is no longer current
  // changes nothing.
  void verificacaoResultado(qint64 id, const QString& md5Original, const QString& md5,
                            int segundos);
  void verificacaoNaoEncontrado(qint64 id);
  void verificacaoIlegivel(qint64 id);

  void btnArquivoTocarClick();
  void btnArquivoPararClick();
  void btnArquivoVoltarClick();
  void btnArquivoAvancarClick();
  void trkProgressoMouseDown();
  void trkProgressoMouseUp();
  void btnPesquisarClick();
  void btnSobreClick();
  void btnBackupClick();

  // Audio operations on the current record's file.
  void btnAudioGravarClick();
  void btnAudioImportarClick();
  void btnAudioExportarClick();
  void btnAudioApagarClick();
  // The current record's segments; only while its file is valid.
  void btnArquivoMarcacoesClick();
  // The burning window, modal, with the current record ticked.
  void btnAudioGravarCDClick();
  // A recording in the folder under this record's name that the record does not name (a
  // recording cut short by a crash): offered to administrators once per record and session,
  // with its date and length; No is the default when it is older than the record's meeting.
  void ofereceGravacaoAvulsa();
  // Marks made while recording this record's file that are not its segments yet (the database
  // refused them when the recording was filed): offered to administrators once per record and
  // session.
  void ofereceMarcasPendentes();

  // The system asked the program to end (SIGTERM, the desktop's logout): a modal window open is
  // closed, a pending edit posted, or kept for the next start when the server refuses it, and
  // the window closes as by its close box (the backup at exit included).
  void encerraPorPedido();
  // A record the system's close could not save, offered at the start after it.
  void ofereceRascunho();

  std::unique_ptr<Dataset> tblAtas;
  QString FUltimoNumero;

  // Top row
  QToolButton* btnConfiguracoes = nullptr;
  QToolButton* btnUsuarios = nullptr;
  QToolButton* btnBackup = nullptr;
  QToolButton* btnSobre = nullptr;
  // Record
  QLineEdit* edtNumero = nullptr;
  NullableDateEdit* edtData = nullptr;
  QComboBox* cmbClassificacao = nullptr;
  QPlainTextEdit* mmoObservacao = nullptr;
  QCheckBox* chkPublica = nullptr;  // "Publicar na internet"; administrators
  DBNavigator* navPrincipal = nullptr;
  // Audio file of the record
  QLabel* lblArquivoValor = nullptr;
  QLabel* lblDuracaoValor = nullptr;
  QLabel* lblTamanhoValor = nullptr;
  QLabel* lblFormatoValor = nullptr;
  QLabel* lblQualidadeValor = nullptr;
  QLabel* lblArquivoIntegridade = nullptr;
  QLabel* lblArquivoIntegridadeValor = nullptr;
  QToolButton* btnArquivoVoltar = nullptr;
  QToolButton* btnArquivoTocar = nullptr;
  QToolButton* btnArquivoAvancar = nullptr;
  QToolButton* btnArquivoParar = nullptr;
  QPushButton* btnArquivoMarcacoes = nullptr;
  QSlider* trkProgresso = nullptr;
  // Audio operations
  QPushButton* btnAudioGravar = nullptr;
  QPushButton* btnAudioImportar = nullptr;
  QPushButton* btnAudioExportar = nullptr;
  QPushButton* btnAudioApagar = nullptr;
  QPushButton* btnAudioGravarCD = nullptr;
  QPushButton* btnPesquisar = nullptr;
  QStatusBar* sbrPrincipal = nullptr;
  // The new-version alert; null while no update check runs.
  TAlertUpdate* AlertUpdate = nullptr;
  QLabel* lblUsuario = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  bool showLogin();
  void aplicaDireitos();
  void tblAtasBeforeInsert();
  void tblAtasAfterInsert();
  void tblAtasBeforeScroll();
  void tblAtasAfterScroll();
  void tblAtasBeforeDelete();
  void tblAtasAfterDelete();
  void mostraIntegridade(const QString& texto, const QColor& cor);
  bool daVerificacaoAtual() const;
  void btnConfiguracoesClick();
  void btnUsuariosClick();

  // Posts a pending edit or insert; false (after the error box) when the server refuses it.
  bool postaPendente();
  bool semRegistro();
  // The record-file rules over the recording folder in use.
  ArquivosAta arquivos();
  // Puts a filed file's columns into the record and posts; false when a step failed (the error
  // was shown and the record stays in edit state with what was set).
  bool arquiva(const Arquivamento& r);
  // Files a recording lying in the folder under `nome`, and the marks made while recording it.
  bool arquivaGravacao(const ArquivosAta& servico, const QString& nome);
  QString qualidadeGravacao();
  // Releases the current file: playback stopped, running checks told to stop.
  void liberaArquivo();
  // Checks the current record's file again after it changed.
  void verificaNovamente();

  QWidget* criaTopo();
  QGroupBox* criaDescricao();
  QGroupBox* criaArquivo();
  QGroupBox* criaAudio();

  std::unique_ptr<DataBinder> binder_;
  bool FArquivoValido = false;
  QString FArquivoExcluido;  // file of the record being deleted
  // Posts a pending edit, or keeps it in the draft file and drops it when the server refuses it.
  void guardaEdicaoPendente();
  // Why `nomes` may not be replaced or deleted now (a recording under way at another station,
  // or no way to tell); empty when they may.
  QString gravandoEmOutraEstacao(const QStringList& nomes);

  QSet<qint64> avulsasRecusadas_;
  QSet<qint64> marcasOferecidas_;
  int tentativasEncerramento_ = 0;
  QPointer<TVerificaSomThread> verificacaoAtual_;
  bool logado_ = false;
  bool mostrada_ = false;
};

}  // namespace tavex
