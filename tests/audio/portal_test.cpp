// The global keys of a Wayland session, through the desktop's global shortcuts portal. Debian 12
// has no portal backend that can run without a desktop session, so each test talks to
// portal_standin (the interface as its published description defines it) on a private session
// bus this program starts; without X11, in a session that says it is Wayland.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

#include "audio/atalhosglobais.h"
#include "audio/portalatalhos.h"

namespace tavex::test {
namespace {

using A = AcaoTranscricao;

template <typename Pred>
bool espera(Pred pred, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void deixaCorrer(int ms) {
  espera([] { return false; }, ms);
}

// The stand-in portal for one test: started on the private bus, stopped at the end.
class Portal {
 public:
  explicit Portal(const QStringList& argumentos = {}) {
    processo_.setProgram(QStringLiteral(TAVEX_PORTAL_STANDIN));
    processo_.setArguments(argumentos);
    processo_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    processo_.start();
    pronto_ = processo_.waitForStarted(5000) && processo_.waitForReadyRead(5000) &&
              processo_.readLine().trimmed() == "pronto";
  }
  ~Portal() {
    processo_.terminate();
    processo_.waitForFinished(5000);
    // Until the bus has seen it go, the next stand-in could not take the name.
    espera([] {
      return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
          QStringLiteral("org.freedesktop.portal.Desktop"));
    });
  }
  bool pronto() const { return pronto_; }

  QVariant controle(const char* membro, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("tavex.teste.PortalControle"), QString::fromLatin1(membro));
    m.setArguments(args);
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << membro << qPrintable(r.errorMessage());
    return r.arguments().value(0);
  }
  void aciona(const QString& id) { controle("Aciona", {id}); }
  void solta(const QString& id) { controle("Solta", {id}); }
  QStringList fechadas() { return controle("Fechadas").toStringList(); }
  // The preferred trigger of each shortcut the last binding asked for.
  QVariantMap gatilhos() { return qdbus_cast<QVariantMap>(controle("Gatilhos")); }

 private:
  QProcess processo_;
  bool pronto_ = false;
};

const std::array<QString, kAcoesTranscricao> kPadrao = PreferenciasTranscricao{}.teclas;

const QString kSemPortal = QStringLiteral(
    "Nesta sessão (Wayland) o sistema não pode usar teclas enquanto outro programa está em "
    "foco: as teclas funcionam só com esta janela em foco, e o pedal funciona sempre.");

// Keys through the facade the markers window uses, with what it was told and what fired.
struct Registro {
  TAtalhosGlobais atalhos;
  std::vector<A> acoes;
  std::unique_ptr<QSignalSpy> avisos;
  Registro() {
    QObject::connect(&atalhos, &TAtalhosGlobais::acionado, [this](A a) { acoes.push_back(a); });
    avisos = std::make_unique<QSignalSpy>(&atalhos, &TAtalhosGlobais::avisos);
  }
  // The desktop's answer to the registration.
  QStringList resposta() {
    if (!espera([this] { return avisos->count() > 0; }))
      return {QStringLiteral("(sem resposta)")};
    return avisos->takeFirst().at(0).toStringList();
  }
};

TEST(PortalAtalhos, KeyTextsBecomeTriggers) {
  const struct {
    const char* tecla;
    const char* gatilho;
  } casos[] = {{"F9", "F9"},
               {"F12", "F12"},
               {"Ctrl+F9", "CTRL+F9"},
               {"Shift+Alt+F7", "ALT+SHIFT+F7"},
               {"Meta+A", "LOGO+a"},
               {"Ctrl+Space", "CTRL+space"},
               {"5", "5"},
               {"PgDown", "Page_Down"},
               {"Media Play", "XF86AudioPlay"},
               {"Media Previous", "XF86AudioPrev"},
               {"Del", ""},
               {"", ""},
               {"F1, F2", ""}};
  for (const auto& c : casos)
    EXPECT_EQ(TPortalAtalhos::gatilho(QString::fromLatin1(c.tecla)), QString::fromLatin1(c.gatilho))
        << c.tecla;
}

// No portal on the bus, a portal without the global shortcuts interface, or one whose interface
// reports no version: the window keeps its plain sentence and nothing is asked.
TEST(PortalAtalhos, WithoutThePortalTheWindowSaysSoPlainly) {
  const struct {
    const char* caso;
    std::optional<QStringList> portal;
  } casos[] = {
      {"no portal", std::nullopt},
      {"portal without the interface", QStringList{QStringLiteral("--sem-interface")}},
      {"interface of version 0", QStringList{QStringLiteral("--versao"), QStringLiteral("0")}}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    std::unique_ptr<Portal> portal;
    if (c.portal) {
      portal = std::make_unique<Portal>(*c.portal);
      ASSERT_TRUE(portal->pronto());
    }
    QString porque;
    EXPECT_FALSE(TAtalhosGlobais::disponivel(&porque));
    EXPECT_EQ(porque, kSemPortal);
    Registro r;
    EXPECT_TRUE(r.atalhos.registra(kPadrao).isEmpty());
    EXPECT_EQ(r.atalhos.portal(), nullptr);
  }
}

TEST(PortalAtalhos, KeysTheDesktopPressesReachEveryAction) {
  Portal portal;
  ASSERT_TRUE(portal.pronto());
  ASSERT_TRUE(TAtalhosGlobais::disponivel());
  EXPECT_EQ(TPortalAtalhos::versao(), 1u);
  Registro r;
  EXPECT_TRUE(r.atalhos.registra(kPadrao).isEmpty());
  EXPECT_EQ(r.resposta(), QStringList{}) << "every key granted";
  ASSERT_NE(r.atalhos.portal(), nullptr);
  EXPECT_EQ(r.atalhos.portal()->estado(), TPortalAtalhos::Estado::Ativo);
  // The configured keys went as the preferred triggers, with the actions' names.
  EXPECT_EQ(portal.gatilhos(),
            (QVariantMap{{QStringLiteral("tocar-pausar"), QStringLiteral("F9")},
                         {QStringLiteral("voltar"), QStringLiteral("F7")},
                         {QStringLiteral("avancar"), QStringLiteral("F8")},
                         {QStringLiteral("mais-devagar"), QStringLiteral("F11")},
                         {QStringLiteral("mais-rapido"), QStringLiteral("F12")}}));

  for (const char* id : {"tocar-pausar", "voltar", "avancar", "mais-devagar", "mais-rapido"}) {
    portal.aciona(QString::fromLatin1(id));
    portal.solta(QString::fromLatin1(id));
  }
  ASSERT_TRUE(espera([&] { return r.acoes.size() >= 5; }));
  EXPECT_EQ(r.acoes,
            (std::vector<A>{A::TocarPausar, A::Voltar, A::Avancar, A::MaisDevagar, A::MaisRapido}));

  // Held down, a key the desktop repeats acts once; after its release it acts again. An id
  // that is none of ours does nothing.
  r.acoes.clear();
  portal.aciona(QStringLiteral("voltar"));
  portal.aciona(QStringLiteral("voltar"));
  portal.aciona(QStringLiteral("outra-coisa"));
  portal.solta(QStringLiteral("voltar"));
  portal.aciona(QStringLiteral("voltar"));
  deixaCorrer(300);
  EXPECT_EQ(r.acoes, (std::vector<A>{A::Voltar, A::Voltar}));

  // Stopping closes the session: the desktop lets the keys go, and they reach nothing.
  const QString sessao = r.atalhos.portal()->sessao();
  ASSERT_FALSE(sessao.isEmpty());
  r.atalhos.libera();
  EXPECT_TRUE(espera([&] { return portal.fechadas().contains(sessao); }));
  r.acoes.clear();
  portal.aciona(QStringLiteral("tocar-pausar"));
  deixaCorrer(200);
  EXPECT_TRUE(r.acoes.empty());
}

// The portal refuses the call itself (a desktop that lets no host program in, say): told in
// Portuguese, the bus's own text left to the log.
TEST(PortalAtalhos, APortalThatRefusesTheSessionIsSaid) {
  Portal portal;
  ASSERT_TRUE(portal.pronto());
  portal.controle("Falha");
  Registro r;
  EXPECT_TRUE(r.atalhos.registra(kPadrao).isEmpty());
  EXPECT_EQ(r.resposta(),
            QStringList{QStringLiteral("O sistema não registrou as teclas para usar com outro "
                                       "programa em foco: elas funcionam só com esta janela em "
                                       "foco.")});
  EXPECT_EQ(r.atalhos.portal()->estado(), TPortalAtalhos::Estado::Livre);
}

// The clerk cancels the desktop's dialog (1) or the desktop ends it otherwise (2): the window
// is told, the keys reach nothing and the useless session is closed.
TEST(PortalAtalhos, ARefusedBindingIsSaid) {
  const struct {
    uint codigo;
    QString texto;
  } casos[] = {
      {1, QStringLiteral("As teclas para usar com outro programa em foco não foram autorizadas no "
                         "sistema: elas funcionam só com esta janela em foco. Para pedi-las de "
                         "novo, reabra esta janela.")},
      {2, QStringLiteral("O sistema não registrou as teclas para usar com outro programa em foco: "
                         "elas funcionam só com esta janela em foco.")}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.codigo);
    Portal portal;
    ASSERT_TRUE(portal.pronto());
    portal.controle("Recusa", {c.codigo});
    Registro r;
    EXPECT_TRUE(r.atalhos.registra(kPadrao).isEmpty());
    EXPECT_EQ(r.resposta(), QStringList{c.texto});
    EXPECT_EQ(r.atalhos.portal()->estado(), TPortalAtalhos::Estado::Livre);
    EXPECT_TRUE(espera([&] { return portal.fechadas().size() == 1; }));
    portal.aciona(QStringLiteral("tocar-pausar"));
    deixaCorrer(200);
    EXPECT_TRUE(r.acoes.empty());
  }
}

TEST(PortalAtalhos, KeysTheDesktopDidNotGrantAreNamed) {
  Portal portal;
  ASSERT_TRUE(portal.pronto());
  portal.controle("Omite", {QStringLiteral("voltar")});
  Registro r;
  auto teclas = kPadrao;
  teclas[size_t(A::MaisRapido)] = QStringLiteral("Del");  // no trigger can name it
  teclas[size_t(A::MaisDevagar)].clear();                 // none chosen
  EXPECT_EQ(r.atalhos.registra(teclas),
            QStringList{QStringLiteral(
                "A tecla \"Del\" (Mais rápido) não pode ser usada; escolha outra.")});
  // The desktop's answer comes with the refusal told at once, for the window to show both.
  EXPECT_EQ(r.resposta(),
            (QStringList{
                QStringLiteral("A tecla \"Del\" (Mais rápido) não pode ser usada; escolha outra."),
                QStringLiteral("O sistema não concedeu a tecla \"F7\" (Voltar 5 s): ela funciona "
                               "só com esta janela em foco.")}));
  EXPECT_EQ(portal.gatilhos().keys(),
            (QStringList{QStringLiteral("avancar"), QStringLiteral("tocar-pausar"),
                         QStringLiteral("voltar")}));
  portal.aciona(QStringLiteral("voltar"));
  portal.aciona(QStringLiteral("avancar"));
  ASSERT_TRUE(espera([&] { return !r.acoes.empty(); }));
  deixaCorrer(100);
  EXPECT_EQ(r.acoes, std::vector<A>{A::Avancar});

  // The settings dialog refuses only what no trigger can name, and repeated keys.
  EXPECT_EQ(TAtalhosGlobais::verifica(teclas),
            QStringList{QStringLiteral(
                "A tecla \"Del\" (Mais rápido) não pode ser usada; escolha outra.")});
  EXPECT_TRUE(TAtalhosGlobais::verifica(kPadrao).isEmpty());
}

TEST(PortalAtalhos, TheDesktopEndingTheSessionIsSaid) {
  Portal portal;
  ASSERT_TRUE(portal.pronto());
  Registro r;
  r.atalhos.registra(kPadrao);
  ASSERT_EQ(r.resposta(), QStringList{});
  portal.controle("Encerra");
  EXPECT_EQ(r.resposta(),
            QStringList{QStringLiteral(
                "O sistema encerrou as teclas para usar com outro programa em foco: elas "
                "funcionam só com esta janela em foco. Para pedi-las de novo, reabra esta "
                "janela.")});
  portal.aciona(QStringLiteral("tocar-pausar"));
  deixaCorrer(200);
  EXPECT_TRUE(r.acoes.empty());
}

// A private session bus with no service files: nothing on it but what a test starts.
class Barramento {
 public:
  bool inicia(const QString& pasta) {
    const QString config = pasta + QStringLiteral("/bus.conf");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
      return false;
    f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<policy context=\"default\"><allow send_destination=\"*\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(pasta)
                .toUtf8());
    f.close();
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
      return false;
    const QByteArray endereco = daemon_.readLine().trimmed();
    if (endereco.isEmpty())
      return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", endereco);
    return true;
  }
  ~Barramento() {
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }

 private:
  QProcess daemon_;
};

}  // namespace
}  // namespace tavex::test

int main(int argc, char** argv) {
  // The bus before anything reads its address; a Wayland session without X11.
  QTemporaryDir pasta;
  tavex::test::Barramento barramento;
  if (!pasta.isValid() || !barramento.inicia(pasta.path())) {
    std::fprintf(stderr, "could not start a private dbus-daemon\n");
    return 1;
  }
  qputenv("XDG_SESSION_TYPE", "wayland");
  qunsetenv("DISPLAY");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
