#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/transcricao.h"

namespace tavex {

// Keys that act while another program (the word processor) has the focus. On X11 each key is
// grabbed on the root window; the server refuses a key another program already grabbed
// (BadAccess), and that refusal is told. A Wayland session lets no program grab keys: there the
// desktop's global shortcuts portal holds them, where the desktop has one; where it has none,
// disponivel() says so in a sentence the window shows.
class TPortalAtalhos;

class TAtalhosGlobais : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit TAtalhosGlobais(QObject* parent = nullptr);
  ~TAtalhosGlobais() override;

  // Whether this session lets a program take keys for itself; `porque` gets why not.
  static bool disponivel(QString* porque = nullptr);
  // The X11 key symbol of a key text as QKeySequence writes it ("F9"), its modifiers in
  // `modificadores` (X11 masks); 0 for a key this adapter does not take.
  static quint32 simboloDaTecla(const QString& tecla, quint16* modificadores = nullptr);

  // Whether the keys go through the desktop's portal: a Wayland session, no X11, and a portal
  // with the global shortcuts interface on the session bus.
  static bool peloPortal();

  // Grabs the keys, in the order of AcaoTranscricao (empty texts are skipped). Returns one
  // refusal sentence per key that could not be taken; the others stay grabbed. Through the
  // portal the desktop answers later, through `avisos`.
  QStringList registra(const std::array<QString, kAcoesTranscricao>& teclas);
  // Lets every key go.
  void libera();
  // Keys grabbed on X11.
  int registradas() const { return int(registros_.size()); }
  TPortalAtalhos* portal() const { return portal_.get(); }

  // Keys a settings dialog may save: repeated keys, keys this adapter cannot take and keys
  // another program holds now are refused, one sentence each. Grabs and lets go at once (on
  // X11; through the portal the desktop itself settles clashes when it binds them).
  static QStringList verifica(const std::array<QString, kAcoesTranscricao>& teclas);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  void acionado(tavex::AcaoTranscricao acao);
  // The desktop's later answer to registra() through the portal, or its end of our keys: the
  // whole list to show in place of what registra() returned (which it includes).
  void avisos(const QStringList& textos);

 private:
  struct Registro {
    AcaoTranscricao acao;
    quint8 codigo;
    quint16 modificadores;
  };
  std::vector<Registro> registros_;
  bool filtrando_ = false;
  std::unique_ptr<TPortalAtalhos> portal_;
};

}  // namespace tavex
