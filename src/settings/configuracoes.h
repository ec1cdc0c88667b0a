#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "audio/transcricao.h"
#include "core/formbase.h"

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QWidget;

namespace tavex {

namespace audio {
class TDXAudioIn;
}

// The system's own file-name pattern of segment exports.
inline const QString kPadraoNomeExportacao = QStringLiteral("Sessão Nº [...].extensão");

// Accepted WAV block sizes, in bytes.
inline constexpr int kBlocoWavMinimo = 1;
inline constexpr int kBlocoWavMaximo = 1048576;

// The block size typed in the export tab: a whole number within the accepted range (spaces
// around it are ignored), or nothing.
std::optional<int> tamanhoBlocoWav(const QString& texto);

// The installation's settings. In connection-setup mode (start-up could not connect) only the
// database tab is shown and only cfg.ini is written. In transcription mode (an operator who is
// no administrator) only the user's own transcription tab is shown and only the user's
// transcription file is written: the shared settings are neither loaded nor saved.
class TfrmConfiguracoes : public TfrmBaseDialogo {
  Q_OBJECT
 public:
  enum class Modo { Normal, ConfiguracaoConexao, Transcricao };
  enum class Salvamento { Salvo, Recusado };

  // Loads every value; in normal mode a database error while loading is raised from here.
  explicit TfrmConfiguracoes(Modo modo = Modo::Normal, QWidget* parent = nullptr);
  ~TfrmConfiguracoes() override;

  Modo modo() const { return modo_; }

  // Writes every tab at once. Recusado (after telling the operator why) when a field holds a
  // value that cannot be stored; then nothing has been written. Raises on a database error,
  // before cfg.ini is written.
  Salvamento salvarAlteracoes();

  // File-name mode of exports: the system's pattern or one of the operator's.
  void cmbExportacaoFilenameChange();

  QTabWidget* pgcConfiguracoes = nullptr;

  QWidget* tabGravacao = nullptr;
  QLineEdit* edtGravacaoLocalServidor = nullptr;
  QLineEdit* edtGravacaoLocalTerminais = nullptr;
  QToolButton* btnGravacaoLocalServidor = nullptr;  // "..." pickers of the folders
  QToolButton* btnGravacaoLocalTerminais = nullptr;
  QComboBox* cmbGravacaoDispositivo = nullptr;
  QComboBox* cmbGravacaoQualidade = nullptr;
  QComboBox* cmbGravacaoBitrate = nullptr;
  QLabel* lblGravacaoFormato = nullptr;
  QComboBox* cmbGravacaoFormato = nullptr;
  QPushButton* btnGravacaoSalvar = nullptr;
  QPushButton* btnGravacaoCancelar = nullptr;

  QWidget* tabExportacao = nullptr;
  QLineEdit* edtExportacaoLocal = nullptr;
  QToolButton* btnExportacaoLocal = nullptr;
  QComboBox* cmbExportacaoFilename = nullptr;
  QLabel* lblExportacaoExemplo = nullptr;
  QLineEdit* edtExportacaoExemplo = nullptr;
  QComboBox* cmbExportacaoMP3Bitrate = nullptr;
  QComboBox* cmbExportacaoWMABitrate = nullptr;
  QLineEdit* edtExportacaoWAVBlockSize = nullptr;
  QPushButton* btnExportacaoSalvar = nullptr;
  QPushButton* btnExportacaoCancelar = nullptr;

  QWidget* tabBackup = nullptr;
  QRadioButton* rbtBackupAoFechar = nullptr;
  QRadioButton* rbtBackupSemana = nullptr;
  QRadioButton* rbtBackupMes = nullptr;
  QCheckBox* chkBackupEstrutura = nullptr;
  QCheckBox* chkBackupRegistros = nullptr;
  QCheckBox* chkBackupAudio = nullptr;
  QCheckBox* chkBackupConfirmar = nullptr;
  QLineEdit* edtBackupFilename = nullptr;
  QCheckBox* chkBackupDataHora = nullptr;
  QCheckBox* chkBackupUsuario = nullptr;
  // The archives' password (SenhaBackup of cfg.ini), typed twice.
  QLineEdit* edtBackupSenha = nullptr;
  QLineEdit* edtBackupSenhaConfirmacao = nullptr;
  QPushButton* btnBackupSalvar = nullptr;
  QPushButton* btnBackupCancelar = nullptr;

  QWidget* tabBanco = nullptr;
  QLineEdit* edtBancoHost = nullptr;
  QLineEdit* edtBancoUsuario = nullptr;
  QLineEdit* edtBancoSenha = nullptr;
  QLineEdit* edtBancoPorta = nullptr;
  QPushButton* btnBancoSalvar = nullptr;
  QPushButton* btnBancoCancelar = nullptr;

  // This station's transcription settings (kept in the user's settings file, not the database).
  QWidget* tabTranscricao = nullptr;
  QSpinBox* spnTranscricaoRecuo = nullptr;
  std::array<QKeySequenceEdit*, kAcoesTranscricao> edtTranscricaoTeclas{};
  QComboBox* cmbTranscricaoPedal = nullptr;
  QLabel* lblTranscricaoAviso = nullptr;
  // Transcription mode: whose settings these are and who changes the others.
  QLabel* lblTranscricaoPessoal = nullptr;
  QPushButton* btnTranscricaoSalvar = nullptr;
  QPushButton* btnTranscricaoCancelar = nullptr;
  // Where the transcription settings are read and written; the user's file unless a test says.
  QString arquivoTranscricao = PreferenciasTranscricao::arquivoPadrao();
  void carregaTranscricao();

  QWidget* tabProprietario = nullptr;
  QLineEdit* edtProprietarioCnpj = nullptr;
  QLineEdit* edtProprietarioNome = nullptr;
  QLineEdit* edtProprietarioEndereco = nullptr;
  QLineEdit* edtProprietarioBairro = nullptr;
  QLineEdit* edtProprietarioCidade = nullptr;
  QLineEdit* edtProprietarioEstado = nullptr;
  QLineEdit* edtProprietarioFone = nullptr;
  QLineEdit* edtProprietarioEmail = nullptr;
  // The public archive on the web: new records published as they are created.
  QCheckBox* chkPublicarNovasAtas = nullptr;
  QPushButton* btnProprietarioSalvar = nullptr;
  QPushButton* btnProprietarioCancelar = nullptr;

 private:
  QWidget* criaTabGravacao();
  QWidget* criaTabExportacao();
  QWidget* criaTabBackup();
  QWidget* criaTabBanco();
  QWidget* criaTabProprietario();
  QWidget* criaTabTranscricao();
  PreferenciasTranscricao transcricaoDigitada() const;
  QWidget* botoes(QPushButton*& salvar, QPushButton*& cancelar);
  // The folder field with its "..." picker beside it.
  QWidget* campoPasta(QLineEdit* campo, QToolButton*& escolher, const QString& titulo);
  // Asks about a folder that is not set or does not exist (offering to create it); false when
  // the save must stop.
  // `semEla` says what cannot be done without it.
  bool confirmaPasta(QWidget* aba, QLineEdit* campo, const QString& qual, const QString& semEla);

  void carregaDispositivos();
  void carregaProprietario();
  void carregaBanco();
  void salvaProprietario(int blocoWav);
  void salvaBanco();
  void salvarClick();

  Modo modo_;
  // Used only to list the capture devices; normal mode only.
  std::unique_ptr<audio::TDXAudioIn> dxAudioIn_;
};

}  // namespace tavex
