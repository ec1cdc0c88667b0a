/*
 * Registers the transcription actions as desktop-wide shortcuts through the GlobalShortcuts portal
 * over D-Bus. registra checks the keys, subscribes to Activated and Deactivated, and sends
 * CreateSession. The answer reaches respostaCriacao, which sends BindShortcuts through
 * pedeAssociacao. That answer reaches respostaAssociacao, which sets estado_ to Ativo. Each answer
 * is awaited on a predicted request path kept in pedido_, and envia moves the wait when the portal
 * replies with another path. libera closes the pending request and the session and drops
 * subscriptions, and failure, closure and destruction all end in it.
 */
#include "audio/portalatalhos.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QKeySequence>
#include <QRandomGenerator>

namespace tavex::portal {

// One shortcut as the portal's methods and answers carry it: a(sa{sv}).
struct Atalho {
  // The shortcut id the portal echoes in its grants and signals; identificador gives it for each
  // action.
  QString id;
  // Options such as description and preferred_trigger, carried as a{sv}.
  QVariantMap dados;
};

// Marshals as a D-Bus struct of string then map; the field order must match operator>> below.
QDBusArgument& operator<<(QDBusArgument& a, const Atalho& atalho) {
  a.beginStructure();
  a << atalho.id << atalho.dados;
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Atalho& atalho) {
  a.beginStructure();
  a >> atalho.id >> atalho.dados;
  a.endStructure();
  return a;
}

}  // namespace tavex::portal

// Lets QVariant carry Atalho, so a QList of them can go into a message.
Q_DECLARE_METATYPE(tavex::portal::Atalho)

namespace tavex {

namespace {

using portal::Atalho;

const QString kServico = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kCaminho = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kPedido = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessao = QStringLiteral("org.freedesktop.portal.Session");
// The property read may start the portal service; past this the desktop counts as having none.
constexpr int kEsperaVersaoMs = 3000;

void registraTipos() {
  // The static's initializer runs the registration once per process; it must happen before any
  // Atalho list is sent or demarshalled.
  static const bool feito = [] {
    qDBusRegisterMetaType<Atalho>();
    qDBusRegisterMetaType<QList<Atalho>>();
    return true;
  }();
  Q_UNUSED(feito);
}

// The prefix, then a random 64-bit value as 16 zero-padded hex digits; it ends up as the last
// element of request and session paths.
QString novoToken() {
  return QStringLiteral("tavex_%1")
      .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString nomeTecla(const QString& tecla) {
  return QStringLiteral("\"%1\"").arg(tecla);
}

const QString kSoComFoco = QStringLiteral("elas funcionam só com esta janela em foco");

QString textoRecusa(uint codigo) {
  // 1: the clerk cancelled the desktop's dialog; 2: the desktop ended it another way.
  if (codigo == 1)
    return QStringLiteral(
               "As teclas para usar com outro programa em foco não foram autorizadas no "
               "sistema: %1. Para pedi-las de novo, reabra esta janela.")
        .arg(kSoComFoco);
  // Any code other than 1, including the 2 that falhou passes, gets the general text.
  return QStringLiteral(
             "O sistema não registrou as teclas para usar com outro programa em foco: "
             "%1.")
      .arg(kSoComFoco);
}

// Portal results normally carry handles as object paths; a plain string is accepted as well.
QString caminhoDe(const QVariant& valor) {
  if (valor.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return valor.value<QDBusObjectPath>().path();
  return valor.toString();
}

}  // namespace

TPortalAtalhos::TPortalAtalhos(const QDBusConnection& barramento, QObject* parent)
    : QObject(parent), barramento_(barramento) {
  registraTipos();
}

TPortalAtalhos::~TPortalAtalhos() {
  libera();
}

// A blocking call capped at 3 s. It returns 0 for no bus, no reply, an error reply or a missing
// property, which callers can take as no portal.
uint TPortalAtalhos::versao(const QDBusConnection& barramento) {
  if (!barramento.isConnected())
    return 0;
  QDBusMessage pedido = QDBusMessage::createMethodCall(
      kServico, kCaminho, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  pedido << kInterface << QStringLiteral("version");
  const QDBusMessage resposta = barramento.call(pedido, QDBus::Block, kEsperaVersaoMs);
  if (resposta.type() != QDBusMessage::ReplyMessage || resposta.arguments().isEmpty())
    return 0;
  // Properties.Get wraps the value in a variant, so it is unwrapped twice.
  return resposta.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

QString TPortalAtalhos::gatilho(const QString& tecla) {
  const QKeySequence sequencia = QKeySequence::fromString(tecla, QKeySequence::PortableText);
  // Only single-chord sequences map to a trigger: "Ctrl+A, B" has two and gets an empty string, as
  // does any key not listed below.
  if (sequencia.count() != 1)
    return {};
  const QKeyCombination combinacao = sequencia[0];
  const int k = combinacao.key();
  QString nome;
  // Letters come out lower case: Ctrl+Shift+A gives "CTRL+SHIFT+a".
  if (k >= Qt::Key_F1 && k <= Qt::Key_F35)
    nome = QStringLiteral("F%1").arg(k - Qt::Key_F1 + 1);
  else if (k >= Qt::Key_A && k <= Qt::Key_Z)
    nome = QChar(u'a' + (k - Qt::Key_A));
  else if (k >= Qt::Key_0 && k <= Qt::Key_9)
    nome = QChar(u'0' + (k - Qt::Key_0));
  else {
    // The same keys the X11 path takes, by their xkbcommon names.
    switch (k) {
      case Qt::Key_Space:
        nome = QStringLiteral("space");
        break;
      case Qt::Key_Pause:
        nome = QStringLiteral("Pause");
        break;
      case Qt::Key_ScrollLock:
        nome = QStringLiteral("Scroll_Lock");
        break;
      case Qt::Key_Print:
        nome = QStringLiteral("Print");
        break;
      case Qt::Key_Insert:
        nome = QStringLiteral("Insert");
        break;
      case Qt::Key_Home:
        nome = QStringLiteral("Home");
        break;
      case Qt::Key_Left:
        nome = QStringLiteral("Left");
        break;
      case Qt::Key_Up:
        nome = QStringLiteral("Up");
        break;
      case Qt::Key_Right:
        nome = QStringLiteral("Right");
        break;
      case Qt::Key_Down:
        nome = QStringLiteral("Down");
        break;
      case Qt::Key_PageUp:
        nome = QStringLiteral("Page_Up");
        break;
      case Qt::Key_PageDown:
        nome = QStringLiteral("Page_Down");
        break;
      case Qt::Key_End:
        nome = QStringLiteral("End");
        break;
      case Qt::Key_MediaPlay:
      case Qt::Key_MediaTogglePlayPause:
        nome = QStringLiteral("XF86AudioPlay");
        break;
      case Qt::Key_MediaPause:
        nome = QStringLiteral("XF86AudioPause");
        break;
      case Qt::Key_MediaPrevious:
        nome = QStringLiteral("XF86AudioPrev");
        break;
      case Qt::Key_MediaNext:
        nome = QStringLiteral("XF86AudioNext");
        break;
      default:
        return {};
    }
  }
  const Qt::KeyboardModifiers m = combinacao.keyboardModifiers();
  // Modifiers always come out in the order CTRL, ALT, SHIFT, LOGO, whatever order they were typed
  // in.
  QStringList partes;
  if (m & Qt::ControlModifier)
    partes << QStringLiteral("CTRL");
  if (m & Qt::AltModifier)
    partes << QStringLiteral("ALT");
  if (m & Qt::ShiftModifier)
    partes << QStringLiteral("SHIFT");
  if (m & Qt::MetaModifier)
    partes << QStringLiteral("LOGO");
  partes << nome;
  return partes.join(QLatin1Char('+'));
}

QString TPortalAtalhos::identificador(AcaoTranscricao acao) {
  // These strings go to the portal in BindShortcuts and come back in its grants and signals, where
  // acaoDoSinal matches them; an unlisted value gives an empty id.
  switch (acao) {
    case AcaoTranscricao::TocarPausar:
      return QStringLiteral("tocar-pausar");
    case AcaoTranscricao::Voltar:
      return QStringLiteral("voltar");
    case AcaoTranscricao::Avancar:
      return QStringLiteral("avancar");
    case AcaoTranscricao::MaisDevagar:
      return QStringLiteral("mais-devagar");
    case AcaoTranscricao::MaisRapido:
      return QStringLiteral("mais-rapido");
  }
  return {};
}

QString TPortalAtalhos::caminhoPedido(const QString& token) const {
  // The portal names a request after the caller's unique name: ":1.42" gives "1_42".
  QString remetente = barramento_.baseService().mid(1);
  remetente.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("%1/request/%2/%3").arg(kCaminho, remetente, token);
}

// Follows the same naming rule as requests, under session/, so libera can close a session whose
// handle has not arrived yet.
QString TPortalAtalhos::caminhoSessao(const QString& token) const {
  QString remetente = barramento_.baseService().mid(1);
  remetente.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("%1/session/%2/%3").arg(kCaminho, remetente, token);
}

// Sends a request whose answer comes as a Response signal on its request path.
void TPortalAtalhos::envia(const QDBusMessage& pedido, const char* slot) {
  // The watcher is parented to this object, and each finished reply deletes its own watcher later.
  auto* espera = new QDBusPendingCallWatcher(barramento_.asyncCall(pedido), this);
  connect(espera, &QDBusPendingCallWatcher::finished, this,
          [this, slot, previsto = pedido_](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> r = *w;
            if (pedido_ != previsto)
              return;  // let go meanwhile
            // An error reply means no Response will follow, so the subscription is dropped before
            // falhou cleans up and warns.
            if (r.isError()) {
              esqueceResposta(previsto, slot);
              falhou(r.error().message());
              return;
            }
            // Portals older than the request path rule answer on a path of their own.
            if (r.value().path() != previsto) {
              esqueceResposta(previsto, slot);
              escutaResposta(r.value().path(), slot);
            }
          });
}

// Keeps the path and slot so libera can unsubscribe and close the request; only one request is
// tracked at a time.
bool TPortalAtalhos::escutaResposta(const QString& caminho, const char* slot) {
  pedido_ = caminho;
  slotPedido_ = slot;
  return barramento_.connect(kServico, caminho, kPedido, QStringLiteral("Response"), this, slot);
}

// Clears the tracked request only if it is this path, so forgetting an old path never loses a
// newer one.
void TPortalAtalhos::esqueceResposta(const QString& caminho, const char* slot) {
  barramento_.disconnect(kServico, caminho, kPedido, QStringLiteral("Response"), this, slot);
  if (pedido_ == caminho) {
    pedido_.clear();
    slotPedido_ = nullptr;
  }
}

QStringList TPortalAtalhos::registra(const std::array<QString, kAcoesTranscricao>& teclas) {
  // Starts clean: any earlier session and its subscriptions are released, and teclas_ is rebuilt
  // entry by entry.
  libera();
  QStringList recusas;
  bool alguma = false;
  for (int i = 0; i < kAcoesTranscricao; ++i) {
    const QString& tecla = teclas[size_t(i)];
    teclas_[size_t(i)].clear();
    if (tecla.isEmpty())
      continue;
    // A key with no portal trigger is reported and skipped; empty entries are skipped without a
    // message.
    if (gatilho(tecla).isEmpty()) {
      recusas << QStringLiteral("A tecla %1 (%2) não pode ser usada; escolha outra.")
                     .arg(nomeTecla(tecla), nomeAcao(AcaoTranscricao(i)));
      continue;
    }
    teclas_[size_t(i)] = tecla;
    alguma = true;
  }
  // With no usable key or no bus connection, only the refusals come back and estado_ stays Livre.
  if (!alguma || !barramento_.isConnected())
    return recusas;

  // Subscribed before the calls: the answer may come before the call's own reply is read.
  barramento_.connect(kServico, kCaminho, kInterface, QStringLiteral("Activated"), this,
                      SLOT(ativado(QDBusMessage)));
  barramento_.connect(kServico, kCaminho, kInterface, QStringLiteral("Deactivated"), this,
                      SLOT(desativado(QDBusMessage)));
  // Two tokens: one names this request's path, the other the session's, which libera may need
  // before the portal reports the session.
  const QString token = novoToken();
  tokenSessao_ = novoToken();
  // Leaving Livre tells libera that the Activated and Deactivated subscriptions exist.
  estado_ = Estado::Pedindo;
  const char* slot = SLOT(respostaCriacao(uint, QVariantMap));
  // Listening on the predicted path before sending catches a Response that arrives ahead of the
  // method reply.
  escutaResposta(caminhoPedido(token), slot);
  QDBusMessage pedido = QDBusMessage::createMethodCall(kServico, kCaminho, kInterface,
                                                       QStringLiteral("CreateSession"));
  pedido << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), tokenSessao_}};
  envia(pedido, slot);
  // Returns before the portal answers; later outcomes arrive through avisos.
  return recusas;
}

void TPortalAtalhos::respostaCriacao(uint codigo, const QVariantMap& resultados) {
  // pedido_ is the path this Response came on; forgetting it first keeps libera from sending Close
  // to an answered request.
  esqueceResposta(pedido_, SLOT(respostaCriacao(uint, QVariantMap)));
  if (codigo != 0) {
    // An empty text makes falhou only clean up; textoRecusa supplies the message instead.
    falhou({});
    emit avisos({textoRecusa(codigo)});
    return;
  }
  sessao_ = caminhoDe(resultados.value(QStringLiteral("session_handle")));
  if (sessao_.isEmpty()) {
    falhou(QStringLiteral("sessão sem caminho"));
    return;
  }
  // Watched from here on, so a session the desktop ends reaches sessaoEncerrada.
  barramento_.connect(kServico, sessao_, kSessao, QStringLiteral("Closed"), this,
                      SLOT(sessaoEncerrada(QVariantMap)));
  pedeAssociacao();
}

void TPortalAtalhos::pedeAssociacao() {
  QList<Atalho> atalhos;
  for (int i = 0; i < kAcoesTranscricao; ++i) {
    const QString& tecla = teclas_[size_t(i)];
    if (tecla.isEmpty())
      continue;
    const auto acao = AcaoTranscricao(i);
    // Each entry is the action's id, its name as the description, and gatilho's trigger; Ctrl+F5
    // gives "CTRL+F5".
    atalhos.append({identificador(acao),
                    {{QStringLiteral("description"), nomeAcao(acao)},
                     {QStringLiteral("preferred_trigger"), gatilho(tecla)}}});
  }
  const QString token = novoToken();
  const char* slot = SLOT(respostaAssociacao(uint, QVariantMap));
  escutaResposta(caminhoPedido(token), slot);
  QDBusMessage pedido = QDBusMessage::createMethodCall(kServico, kCaminho, kInterface,
                                                       QStringLiteral("BindShortcuts"));
  // No parent window: Qt 6.4 has no way to export one to the desktop; its dialog just opens
  // on its own.
  pedido << QVariant::fromValue(QDBusObjectPath(sessao_)) << QVariant::fromValue(atalhos)
         << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
  envia(pedido, slot);
}

void TPortalAtalhos::respostaAssociacao(uint codigo, const QVariantMap& resultados) {
  esqueceResposta(pedido_, SLOT(respostaAssociacao(uint, QVariantMap)));
  if (codigo != 0) {
    // The session stays of no use: close it, so the desktop keeps nothing of ours.
    falhou({});
    emit avisos({textoRecusa(codigo)});
    return;
  }
  concedidas_.clear();
  const QVariant lista = resultados.value(QStringLiteral("shortcuts"));
  // Grants come back as a raw D-Bus argument and are demarshalled through the registered list
  // type; a reply without the list grants nothing.
  if (lista.metaType() == QMetaType::fromType<QDBusArgument>())
    for (const Atalho& a : qdbus_cast<QList<Atalho>>(lista.value<QDBusArgument>()))
      concedidas_.insert(a.id);
  QStringList textos;
  // Each requested key the portal did not grant gets its own warning; the granted ones still work.
  for (int i = 0; i < kAcoesTranscricao; ++i) {
    const auto acao = AcaoTranscricao(i);
    if (!teclas_[size_t(i)].isEmpty() && !concedidas_.contains(identificador(acao)))
      textos << QStringLiteral(
                    "O sistema não concedeu a tecla %1 (%2): ela funciona só com esta "
                    "janela em foco.")
                    .arg(nomeTecla(teclas_[size_t(i)]), nomeAcao(acao));
  }
  // Ativo is set even when there are warnings, and avisos is emitted even when the list is empty.
  estado_ = Estado::Ativo;
  emit avisos(textos);
}

bool TPortalAtalhos::acaoDoSinal(const QDBusMessage& sinal, AcaoTranscricao* acao) const {
  const QList<QVariant> args = sinal.arguments();
  // Activated and Deactivated carry the session handle, then the id; a signal counts only while
  // active, for this session and for a granted id.
  if (estado_ != Estado::Ativo || args.size() < 2 || caminhoDe(args[0]) != sessao_)
    return false;
  const QString id = args[1].toString();
  if (!concedidas_.contains(id))
    return false;
  for (int i = 0; i < kAcoesTranscricao; ++i)
    if (identificador(AcaoTranscricao(i)) == id) {
      *acao = AcaoTranscricao(i);
      return true;
    }
  return false;
}

void TPortalAtalhos::ativado(const QDBusMessage& sinal) {
  AcaoTranscricao acao;
  if (!acaoDoSinal(sinal, &acao))
    return;
  const QString id = identificador(acao);
  // A key held down: some desktops repeat the activation; it acts once.
  if (contaSoltura_ && presas_.contains(id))
    return;
  presas_.insert(id);
  emit acionado(acao);
}

void TPortalAtalhos::desativado(const QDBusMessage& sinal) {
  AcaoTranscricao acao;
  if (!acaoDoSinal(sinal, &acao))
    return;
  contaSoltura_ = true;
  presas_.remove(identificador(acao));
}

void TPortalAtalhos::sessaoEncerrada(const QVariantMap&) {
  // The desktop ended it (its portal restarted, say): nothing of ours is left to close.
  sessao_.clear();
  tokenSessao_.clear();
  libera();
  emit avisos({QStringLiteral("O sistema encerrou as teclas para usar com outro programa em "
                              "foco: %1. Para pedi-las de novo, reabra esta janela.")
                   .arg(kSoComFoco)});
}

void TPortalAtalhos::falhou(const QString& erro) {
  libera();
  if (erro.isEmpty())
    return;
  // The bus's error text is the desktop's, in English: kept for whoever reads the log.
  qWarning("global shortcuts portal: %s", qPrintable(erro));
  // The user sees the general refusal text, code 2.
  emit avisos({textoRecusa(2)});
}

void TPortalAtalhos::libera() {
  // A request still awaited is unsubscribed and closed on the portal.
  if (!pedido_.isEmpty()) {
    const QString caminho = pedido_;
    esqueceResposta(caminho, slotPedido_);
    barramento_.send(
        QDBusMessage::createMethodCall(kServico, caminho, kPedido, QStringLiteral("Close")));
  }
  // A session asked for and not yet told may exist by now: closed by the path it will have.
  const QString sessao = !sessao_.isEmpty()
                             ? sessao_
                             : (tokenSessao_.isEmpty() ? QString() : caminhoSessao(tokenSessao_));
  if (!sessao.isEmpty()) {
    barramento_.disconnect(kServico, sessao, kSessao, QStringLiteral("Closed"), this,
                           SLOT(sessaoEncerrada(QVariantMap)));
    barramento_.send(
        QDBusMessage::createMethodCall(kServico, sessao, kSessao, QStringLiteral("Close")));
  }
  // The Activated and Deactivated subscriptions exist only once registra has moved estado_ off
  // Livre.
  if (estado_ != Estado::Livre) {
    barramento_.disconnect(kServico, kCaminho, kInterface, QStringLiteral("Activated"), this,
                           SLOT(ativado(QDBusMessage)));
    barramento_.disconnect(kServico, kCaminho, kInterface, QStringLiteral("Deactivated"), this,
                           SLOT(desativado(QDBusMessage)));
  }
  // Everything returns to Livre, so a later libera, from the destructor or registra, finds nothing
  // left to undo.
  sessao_.clear();
  tokenSessao_.clear();
  concedidas_.clear();
  presas_.clear();
  contaSoltura_ = false;
  estado_ = Estado::Livre;
}

}  // namespace tavex
