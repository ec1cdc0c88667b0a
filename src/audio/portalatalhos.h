#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>

#include "audio/transcricao.h"

namespace tavex {

// The desktop's global shortcuts portal (org.freedesktop.portal.GlobalShortcuts on the session
// bus), the way to keys that act while another program has the focus where a Wayland session
// lets no program grab them itself. Our keys live in a portal session: the desktop may ask the
// clerk to approve them (and may bind other keys than the ones we prefer), then tells us when one
// is pressed. The answers come later, as signals; nothing here waits for the clerk.
class TPortalAtalhos : public QObject {
  Q_OBJECT
 public:
  explicit TPortalAtalhos(const QDBusConnection& barramento = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);
  // Closes the session: the desktop lets the keys go.
  ~TPortalAtalhos() override;

  // The portal's interface version on that bus; 0 when there is no portal, or it lacks the
  // global shortcuts interface.
  static uint versao(const QDBusConnection& barramento = QDBusConnection::sessionBus());
  // A key text as QKeySequence writes it ("Ctrl+F9") as the desktop's shortcut format writes a
  // trigger ("CTRL+F9"); empty for a key the desktop cannot be asked for.
  static QString gatilho(const QString& tecla);
  // The identifier of an action in our portal session ("tocar-pausar", ...).
  static QString identificador(AcaoTranscricao acao);

  // Opens a session and asks for the keys, in the order of AcaoTranscricao (empty texts are
  // skipped). Returns at once the keys that cannot be asked for; the desktop's answer comes
  // through `avisos`.
  QStringList registra(const std::array<QString, kAcoesTranscricao>& teclas);
  // Closes the session (or the request still waiting for the desktop).
  void libera();

  enum class Estado { Livre, Pedindo, Ativo };
  Estado estado() const { return estado_; }
  // The object path of our session once the desktop made it.
  QString sessao() const { return sessao_; }

 signals:
  void acionado(tavex::AcaoTranscricao acao);
  // What the clerk should know after the desktop answered or ended the session: one sentence
  // per problem, none when every key was granted.
  void avisos(const QStringList& textos);

 private slots:
  void respostaCriacao(uint codigo, const QVariantMap& resultados);
  void respostaAssociacao(uint codigo, const QVariantMap& resultados);
  void ativado(const QDBusMessage& sinal);
  void desativado(const QDBusMessage& sinal);
  void sessaoEncerrada(const QVariantMap& detalhes);

 private:
  QString caminhoPedido(const QString& token) const;
  QString caminhoSessao(const QString& token) const;
  void envia(const QDBusMessage& pedido, const char* slot);
  bool escutaResposta(const QString& caminho, const char* slot);
  void esqueceResposta(const QString& caminho, const char* slot);
  void pedeAssociacao();
  // Lets everything go; a call the portal answered with `erro` is told as a refusal.
  void falhou(const QString& erro);
  bool acaoDoSinal(const QDBusMessage& sinal, AcaoTranscricao* acao) const;

  QDBusConnection barramento_;
  Estado estado_ = Estado::Livre;
  std::array<QString, kAcoesTranscricao> teclas_;
  QString pedido_;  // the request path waiting for its answer
  const char* slotPedido_ = nullptr;
  QString tokenSessao_;  // the last element of the session path we asked for
  QString sessao_;
  QSet<QString> concedidas_;  // the ids the desktop bound
  QSet<QString> presas_;      // keys pressed and not released yet
  // Whether this desktop tells releases: only then is a second press without a release a
  // repeat of a held key.
  bool contaSoltura_ = false;
};

}  // namespace tavex
