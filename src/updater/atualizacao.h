#pragma once

#include <QString>
#include <functional>

#include "common/vendorsettings.h"

namespace tavex::updater {

// What a run shows and asks. Called on the run's thread; the window hands each to its own.
// An empty member is skipped; an empty `pergunta` answers No.
struct Ouvinte {
  std::function<void(const QString& msg, int parcial)> status;
  std::function<void(const QString& versao)> baixando;  // the download starts
  std::function<void(qint64 tamanho)> tamanho;          // the file's size on the server
  std::function<void(qint64 bytes)> progresso;          // bytes held so far
  std::function<void(const QString& versao)> baixado;   // the download ended
  std::function<bool(const QString& titulo, const QString& texto, bool padraoNao)> pergunta;
  std::function<void(const QString& titulo, const QString& texto)> informa;
};

// How a run ended.
enum class Fim {
  SemNovidade,   // the published version is the installed one
  SemBanco,      // the vendor database could not be reached or read
  Desistiu,      // No to the update, or to ending a recording
  Recusada,      // not downloaded, or refused (motivo() says why); nothing was touched
  NaoEncerrou,   // the main program did not close and was not to be forced; nothing touched
  CopiaFalhou,   // the copy failed: the old program stays installed, started again if it ran
  Instalada,     // installed and started
  Interrompida,  // cancelled
};

// The refusals the status names.
inline const QString kAssinaturaNaoConfere = QStringLiteral("assinatura não confere");
inline const QString kVersaoMaisAntiga = QStringLiteral("versão mais antiga que a instalada");
inline const QString kArquivoIncompleto = QStringLiteral("arquivo incompleto");
inline const QString kSemSenhaAdministrador =
    QStringLiteral("a senha do administrador não foi informada");

// The file `baixado` (with its signature beside it) installed over `destino` once the
// signature names `arquivo` at `versao` and, for a version lower than the one installed, carries
// the publisher's rollback word. The bytes checked are the ones that land. Returns the reason it
// was not installed (kAssinaturaNaoConfere, kVersaoMaisAntiga or the system's text), empty when
// it was.
QString instalaVerificado(const VendorSettings& fornecedor, const QString& baixado,
                          const QString& destino, const QString& arquivo, const QString& versao);

// An installed system's program folder takes no file from the clerk: the copy is then made by
// this same updater run as administrator, after polkit asked for the password.
bool precisaAdministrador(const QString& pasta);
// The privileged run: `elevador` (pkexec) starting the updater of `pasta` with "--instala".
QStringList comandoInstalacaoElevada(const QString& pasta, const QString& baixado,
                                     const QString& versao);
// The privileged run's own side, given "--instala <baixado> <versao>": reads the publisher's key
// itself and installs over the main program of its own folder. Exit status 0 when installed.
int executaInstalacaoElevada(const QString& pasta, const QString& baixado, const QString& versao);

// One run of the updater, without a window: the newest published main program, the question,
// the download, the publisher check, the end of the running copies, the copy and the restart.
// Each step is a method of its own; Execute takes them in order. Every message goes through the
// Ouvinte.
class Atualizacao {
 public:
  // `arquivo` is the main program's file name in `caminhoLocal` (the updater's own folder);
  // `temporario` the folder that holds the work folder "TavexUpdate".
  Atualizacao(const VendorSettings& fornecedor, const QString& arquivo, const QString& temporario,
              const QString& caminhoLocal, Ouvinte ouvinte = {});

  // The Part's waits and limits; tests shorten them.
  int EsperaMs = 5000;
  int TempoConexaoMs = 10000;
  int SilencioSegundos = 10;
  // How long the main program may take to close by itself once asked (its exit backup included)
  // before the operator is asked whether to force it. Time while a backup or a restore runs
  // does not count.
  int PrazoEncerramentoMs = 120000;
  // Polled between steps and in every wait: true abandons the run. Once the main program was
  // asked to close, the run still ends with a main program installed and started.
  std::function<bool()> cancelada;

  Fim Execute();

  // The steps, in the order Execute takes them.
  QString versaoInstalada() const;
  QString conectaEverifica();  // the newest published version, or kVersaoIlegivel
  bool maisAntiga() const;     // the published version is lower than the installed one
  bool permiteVoltar();        // its signature alone, fetched first: signed with `rollback`?
  bool getFile();              // the program and its signature into the work folder
  bool verificaArquivo();      // the downloaded file: the publisher's, as this version
  enum class Encerramento { NaoRodava, Encerrado, Forcado, Desistiu, NaoEncerrou, Interrompida };
  Encerramento encerraPrograma();
  bool substrfile();      // the copy over the installed program
  bool iniciaPrograma();  // the installed program, started

  QString programa() const;  // CaminhoLocal + Arquivo
  QString pastaTrabalho() const;
  QString arquivoBaixado() const;
  const QString& versaoPublicada() const { return Fversao; }
  const QString& motivo() const { return motivo_; }
  bool encerrou() const { return encerrou_; }

  void delay();

 private:
  void status(const QString& msg, int parcial);
  bool pergunta(const QString& texto, bool padraoNao);
  bool interrompida() const { return cancelada && cancelada(); }
  bool esperaTrabalhoTerminar();
  void pausa(int ms);

  VendorSettings fornecedor_;
  QString Arquivo;
  QString Temporario;
  QString CaminhoLocal;  // ends in a separator
  Ouvinte ouvinte_;
  QString Finstalada;
  QString Fversao;
  QString motivo_;
  QString ultimoStatus_;
  bool encerrou_ = false;  // the main program was asked to close
};

}  // namespace tavex::updater
