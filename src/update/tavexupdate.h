#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <optional>

#include "common/ftpdownload.h"
#include "common/vendorsettings.h"

namespace tavex {

inline const QString kArquivoPrograma = QStringLiteral("TavexSound");
inline const QString kArquivoAtualizador = QStringLiteral("TavexSoundUpdate");
inline const QString kPastaAtualizacoes = QStringLiteral("Updates");
// The updater's start test passes only on this exit status.
constexpr int kCodigoAutoTeste = 42;

// The update check of every start: keeps the updater beside the main program at the newest
// published version and, when another main-program version is published, has the main thread
// show the alert. Silent on every failure. Started once and freed when its work ends.
class TTavexUpdate : public QThread {
  Q_OBJECT
 public:
  TTavexUpdate(const QString& pHost, int pPort, const QString& pUser, const QString& pSenha,
               const QString& pArquivo, const QString& pLocalPath, bool pUpdate,
               const VendorSettings& vendor, QObject* parent = nullptr);
  ~TTavexUpdate() override;

  QString Servidor;
  int Porta = 21;
  QString Usuario;
  QString Senha;
  QString Arquivo;
  QString CaminhoLocal;  // ends in a separator
  bool AutoUpdate = true;

  // The Part's waits and limits; tests shorten them.
  int EsperaMs = 5000;
  int TempoConexaoMs = 10000;
  int SilencioSegundos = 10;

  // Shows the alert; handed to the thread of `contexto` (the main window) without waiting for
  // it, so a program that quits meanwhile is never held by the check.
  void setAlerta(QObject* contexto, std::function<void()> alerta);
  // Called on the check's thread just before the alert is handed over (tests hold it there).
  std::function<void()> antesDoAlerta;
  // How long the quit waits for the check to notice it must stop; past that the program ends
  // around it. The check waits for nothing on the main thread, so only a network call in
  // progress can last that long.
  int EsperaSaidaMs = 3000;

  // The check, in order; the thread's work.
  void Execute();

  static QString GetVersion(const QString& fileName);
  // The newest updater version, on a connection opened and closed for this call (two tries).
  std::optional<QString> conectaEverifica();
  bool conectarBanco();
  QString VersaoRemota();
  bool getFile();
  bool integrityFile(const QString& fileName);
  void delay();
  void ativaAlerta();

  // The signature file of the published main program, fetched alone: whether the publisher
  // signed that version (and, for one older than the installed, signed it with `rollback`).
  enum class Publicacao { Confere, NaoConfere, MaisAntiga, Inacessivel };
  Publicacao assinaturaPublicada(const QString& versao, const QString& instalada);

  // Ends the check at the program's quit (connected to aboutToQuit).
  void encerraNaSaida();

  // What the last run did, for the tests.
  enum class Fim {
    SemBanco,
    DownloadFalhou,
    AssinaturaInvalida,  // not the publisher's, or older than the one here without `rollback`
    SemAlerta,
    Alertou,
    NovaSemAssinatura,  // another main program is published, but its signature does not check
    Interrompida
  };
  Fim fim() const { return fim_; }

 protected:
  void run() override;

 private:
  bool baixaAtualizador();
  void removeAtualizador();
  QString novoAtualizador() const;  // the hidden name it is downloaded to
  bool interrompida() const;

  VendorSettings vendor_;
  QString versaoAtualizador_;       // newest published updater version
  QString versaoLocalAtualizador_;  // the one beside the main program
  std::unique_ptr<class VendorConnection> banco_;
  QPointer<QObject> contextoAlerta_;
  std::function<void()> alerta_;
  Fim fim_ = Fim::SemAlerta;
};

// A main program published and not the installed one, whose signature did not check out at
// this process's update check: its version, for the About window. Empty otherwise.
QString versaoPublicadaSemAssinatura();
void registraVersaoPublicadaSemAssinatura(const QString& versao);

// Starts the updater beside the main program when it carries a valid publisher signature; the
// alert's click and "Procurar por Atualizações". False when it is missing, unsigned or cannot
// start.
bool iniciaAtualizador(const QString& pasta, const VendorSettings& vendor);

// The address the maker's site opens at: "http:\\", "https:\\" and "https:\" become the scheme
// and two slashes; "http://" goes in front only when neither web scheme is there.
QString enderecoWeb(const QString& endereco);

}  // namespace tavex
