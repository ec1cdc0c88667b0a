// A stand-in for the desktop's portal on the private session bus the portal test starts: the
// global shortcuts interface as its published description defines it (sessions, requests that
// answer through Request::Response, Activated / Deactivated, Session::Close and ::Closed), plus
// a control interface the test drives it with: press and release a key, refuse the next
// binding, leave a key out of it, fail the session call, read what it was asked for and which
// sessions were closed.
//
//   portal_standin [--sem-interface] [--versao N]
// prints "pronto" once it owns org.freedesktop.portal.Desktop.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSet>
#include <QStringList>
#include <cstdio>

namespace {

struct Atalho {
  QString id;
  QVariantMap dados;
};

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

}  // namespace

Q_DECLARE_METATYPE(Atalho)

namespace {

const QString kBase = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kAtalhos = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kPedido = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessao = QStringLiteral("org.freedesktop.portal.Session");
const QString kControle = QStringLiteral("tavex.teste.PortalControle");

// Turns a unique bus name into a path element by dropping its first character and replacing dots
// with underscores, e.g. ":1.42" becomes "1_42", so request and session paths for that caller look
// like ".../request/1_42/<token>".
QString remetente(const QString& nomeUnico) {
  QString r = nomeUnico.mid(1);
  return r.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// Registered in main at kBase with SubPath, so it receives calls for that path and every path
// below it, including the request and session paths it hands out.
class Portal : public QDBusVirtualObject {
 public:
  Portal(bool semInterface, uint versao) : semInterface_(semInterface), versao_(versao) {}

  QString introspect(const QString&) const override { return {}; }

  // Dispatches on interface and member and returns true on every path, error replies included.
  // Anything not matched ends in UnknownMethod.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    const QString iface = m.interface();
    const QString membro = m.member();
    const QList<QVariant> args = m.arguments();
    // Sends the reply and returns true, so each branch can end with `return responde(...)`.
    auto responde = [&](const QList<QVariant>& valores = {}) {
      c.send(m.createReply(valores));
      return true;
    };
    auto erro = [&](const char* nome) {
      c.send(m.createErrorReply(QString::fromLatin1(nome), QStringLiteral("stand-in")));
      return true;
    };

    // The Session interface always reports version 1. GlobalShortcuts reports versao_ (possibly 0)
    // only when it is not hidden. Any other Get gets InvalidArgs.
    if (iface == QLatin1String("org.freedesktop.DBus.Properties") &&
        membro == QLatin1String("Get") && args.size() == 2) {
      const QString de = args[0].toString();
      if (args[1].toString() == QLatin1String("version") &&
          ((de == kAtalhos && !semInterface_) || de == kSessao))
        return responde({QVariant::fromValue(QDBusVariant(de == kSessao ? 1u : versao_))});
      return erro("org.freedesktop.DBus.Error.InvalidArgs");
    }

    if (iface == kAtalhos && !semInterface_) {
      // Checked before the argument count, so once Falha has been called every CreateSession
      // fails. falha_ is never reset.
      if (membro == QLatin1String("CreateSession") && falha_)
        return erro("org.freedesktop.portal.Error.NotAllowed");
      if (membro == QLatin1String("CreateSession") && args.size() == 1) {
        const QVariantMap opcoes = qdbus_cast<QVariantMap>(args[0]);
        const QString quem = remetente(m.service());
        const QString pedido =
            QStringLiteral("%1/request/%2/%3")
                .arg(kBase, quem, opcoes.value(QStringLiteral("handle_token")).toString());
        const QString sessao =
            QStringLiteral("%1/session/%2/%3")
                .arg(kBase, quem, opcoes.value(QStringLiteral("session_handle_token")).toString());
        // The reply carrying the request path goes out before the Response signal, so the caller
        // knows which path to match before the answer arrives.
        responde({QVariant::fromValue(QDBusObjectPath(pedido))});
        // Recorded as open before the response. BindShortcuts accepts only sessions in abertas_
        // and answers NotFound otherwise.
        abertas_.insert(sessao);
        // The handle goes back as a string: the interface's documented (mis)typing.
        respostaPedido(c, m.service(), pedido, 0, {{QStringLiteral("session_handle"), sessao}});
        return true;
      }
      if (membro == QLatin1String("BindShortcuts") && args.size() == 4) {
        const QString sessao = args[0].value<QDBusObjectPath>().path();
        const QList<Atalho> pedidos = qdbus_cast<QList<Atalho>>(args[1]);
        const QVariantMap opcoes = qdbus_cast<QVariantMap>(args[3]);
        const QString pedido = QStringLiteral("%1/request/%2/%3")
                                   .arg(kBase, remetente(m.service()),
                                        opcoes.value(QStringLiteral("handle_token")).toString());
        if (!abertas_.contains(sessao))
          return erro("org.freedesktop.portal.Error.NotFound");
        responde({QVariant::fromValue(QDBusObjectPath(pedido))});
        // Cleared on each binding, so Gatilhos reports only the last request. It holds every
        // requested id, omitted ones included.
        gatilhos_.clear();
        QList<Atalho> concedidos;
        for (const Atalho& a : pedidos) {
          gatilhos_.insert(a.id, a.dados.value(QStringLiteral("preferred_trigger")));
          // An id marked with Omite keeps its requested trigger in gatilhos_ but is left out of
          // the granted list sent back.
          if (!omitidos_.contains(a.id))
            concedidos.append(
                {a.id,
                 {{QStringLiteral("description"), a.dados.value(QStringLiteral("description"))},
                  {QStringLiteral("trigger_description"),
                   a.dados.value(QStringLiteral("preferred_trigger"))}}});
        }
        // A pending refusal applies to this one binding only. The response carries the code and no
        // results, and ativa_ is not set, so later Aciona signals carry kBase and report false.
        if (recusa_ != 0) {
          respostaPedido(c, m.service(), pedido, recusa_, {});
          recusa_ = 0;
          return true;
        }
        // From here on, Activated and Deactivated carry this session's path.
        ativa_ = sessao;
        respostaPedido(c, m.service(), pedido, 0,
                       {{QStringLiteral("shortcuts"), QVariant::fromValue(concedidos)}});
        return true;
      }
    }

    if (iface == kSessao && membro == QLatin1String("Close")) {
      // Only a session still open is recorded as closed, so closing the same path twice, or an
      // unknown path, leaves fechadas_ unchanged. The call is answered either way.
      if (abertas_.remove(m.path()))
        fechadas_ << m.path();
      if (ativa_ == m.path())
        ativa_.clear();
      return responde();
    }
    if (iface == kPedido && membro == QLatin1String("Close"))
      return responde();

    if (iface == kControle) {
      if ((membro == QLatin1String("Aciona") || membro == QLatin1String("Solta")) &&
          args.size() == 1) {
        // Emits Activated for Aciona or Deactivated for Solta with the session path (kBase when
        // none is active), the id, a timestamp and empty options. The reply says whether a session
        // was active.
        QDBusMessage sinal = QDBusMessage::createSignal(kBase, kAtalhos,
                                                        membro == QLatin1String("Aciona")
                                                            ? QStringLiteral("Activated")
                                                            : QStringLiteral("Deactivated"));
        // Pre-increment from 1000, so the first signal carries 1001 and each later one is one
        // higher.
        sinal << QVariant::fromValue(QDBusObjectPath(ativa_.isEmpty() ? kBase : ativa_))
              << args[0].toString() << QVariant::fromValue(qulonglong(++instante_))
              << QVariantMap{};
        c.send(sinal);
        return responde({!ativa_.isEmpty()});
      }
      if (membro == QLatin1String("Recusa") && args.size() == 1) {
        // Stored for the next BindShortcuts only; 0 means no refusal.
        recusa_ = args[0].toUInt();
        return responde();
      }
      if (membro == QLatin1String("Falha")) {
        falha_ = true;
        return responde();
      }
      if (membro == QLatin1String("Omite") && args.size() == 1) {
        omitidos_.insert(args[0].toString());
        return responde();
      }
      if (membro == QLatin1String("Gatilhos"))
        return responde({gatilhos_});
      if (membro == QLatin1String("Fechadas"))
        return responde({fechadas_});
      if (membro == QLatin1String("Ativa"))
        return responde({ativa_});
      if (membro == QLatin1String("Encerra")) {
        // The desktop ends the session itself (its portal restarting, say).
        if (!ativa_.isEmpty()) {
          // The session is dropped from abertas_ but not added to fechadas_, which lists only
          // sessions the client closed itself.
          c.send(QDBusMessage::createSignal(ativa_, kSessao, QStringLiteral("Closed"))
                 << QVariantMap{});
          abertas_.remove(ativa_);
          ativa_.clear();
        }
        return responde();
      }
    }
    return erro("org.freedesktop.DBus.Error.UnknownMethod");
  }

 private:
  // Sends Request::Response as a signal addressed to the caller's name on the request path, with
  // the code (0 for success) and the results map.
  static void respostaPedido(const QDBusConnection& c, const QString& para, const QString& pedido,
                             uint codigo, const QVariantMap& resultados) {
    QDBusMessage sinal =
        QDBusMessage::createTargetedSignal(para, pedido, kPedido, QStringLiteral("Response"));
    sinal << codigo << resultados;
    c.send(sinal);
  }

  // When set, the GlobalShortcuts calls fall through to UnknownMethod and its version Get fails.
  bool semInterface_;
  uint versao_;
  uint recusa_ = 0;
  bool falha_ = false;  // CreateSession answers with an error
  // Ids accumulate across Omite calls and are never cleared.
  QSet<QString> omitidos_;
  QSet<QString> abertas_;
  QStringList fechadas_;
  QString ativa_;
  QVariantMap gatilhos_;
  // The last timestamp sent.
  qulonglong instante_ = 1000;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Registered before any message arrives, so qdbus_cast and QVariant::fromValue can marshal
  // Atalho and lists of it.
  qDBusRegisterMetaType<Atalho>();
  qDBusRegisterMetaType<QList<Atalho>>();
  const QStringList a = app.arguments();
  const bool semInterface = a.contains(QStringLiteral("--sem-interface"));
  uint versao = 1;
  // Index 0 is the program name, so the flag must come later and be followed by a value. A value
  // that is not a number becomes 0.
  if (const qsizetype i = a.indexOf(QStringLiteral("--versao")); i > 0 && i + 1 < a.size())
    versao = a[i + 1].toUInt();

  QDBusConnection bus = QDBusConnection::sessionBus();
  Portal portal(semInterface, versao);
  // The object is registered before the name is taken, so calls reach it as soon as the name is
  // owned. Any failure prints the bus's last error and exits with 1.
  if (!bus.isConnected() || !bus.registerVirtualObject(kBase, &portal, QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "portal_standin: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  // Flushed at once because stdout is a pipe when the test starts this program, and the test waits
  // for this line.
  std::printf("pronto\n");
  std::fflush(stdout);
  return app.exec();
}
