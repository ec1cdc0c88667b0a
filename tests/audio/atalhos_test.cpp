// The global keys on a real X server: run under xvfb-run (see CMakeLists.txt), keys pressed by
// xdotool through the XTEST extension, another X client playing the other program.
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <memory>

#include "audio/atalhosglobais.h"

namespace tavex::test {
namespace {

// Polls pred and processes Qt events between tries, so signals coming from the X connection are
// delivered. It returns false after ms. Called with an always-false predicate, it serves as a
// pause that still delivers events.
template <typename Pred>
bool espera(Pred pred, int ms) {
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

void pressiona(const QString& tecla) {
  // xdotool sends a press and a release through XTEST; any non-zero exit, including a missing
  // xdotool, marks the test failed.
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), tecla}), 0);
}

// Another program on the same display: its own connection, a window of its own that has the
// keyboard focus, and the grabs it takes.
class OutroPrograma {
 public:
  OutroPrograma() {
    // Null arguments connect to the display in DISPLAY, and the window is created on that
    // display's first screen.
    c_ = xcb_connect(nullptr, nullptr);
    tela_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    janela_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, janela_, tela_->root, 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, tela_->root_visual, 0, nullptr);
    xcb_map_window(c_, janela_);
    xcb_flush(c_);
    // The round trip makes the server map the window before focus is set on it, since focus cannot
    // go to an unmapped window.
    xcb_aux_sync();
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, janela_, XCB_CURRENT_TIME);
    xcb_aux_sync();
  }
  // Closing the connection ends this client's grabs, which the later check that keys are free
  // again relies on.
  ~OutroPrograma() { xcb_disconnect(c_); }
  bool pega(quint8 codigo) {
    // The checked request waits for the server's answer: an error means another client already
    // holds that key with no modifiers, so pega returns false.
    xcb_generic_error_t* e =
        xcb_request_check(c_, xcb_grab_key_checked(c_, 1, tela_->root, 0, codigo,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(e);
    return e == nullptr;
  }
  bool focado() {
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> r(
        xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr), &std::free);
    // A failed reply reads as not focused.
    return r && r->focus == janela_;
  }
  // The key code of a key symbol on this display's keyboard.
  quint8 codigo(quint32 simbolo) {
    const xcb_setup_t* s = xcb_get_setup(c_);
    const int n = s->max_keycode - s->min_keycode + 1;
    // Fetches the keysyms for every key code from min to max in a single request.
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> m(
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, s->min_keycode, quint8(n)),
                                       nullptr),
        &std::free);
    const xcb_keysym_t* k = xcb_get_keyboard_mapping_keysyms(m.get());
    // The reply holds keysyms_per_keycode entries per code, so entry i belongs to min_keycode + i
    // / per; for example, with 7 per code, i = 50 gives min_keycode + 7. It returns 0 when no code
    // carries the symbol.
    for (int i = 0; i < n * m->keysyms_per_keycode; ++i)
      if (k[i] == simbolo)
        return quint8(s->min_keycode + i / m->keysyms_per_keycode);
    return 0;
  }

 private:
  void xcb_aux_sync() {
    // Any request with a reply is a round trip, so every earlier request has been processed once
    // it returns.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  xcb_connection_t* c_;
  xcb_screen_t* tela_;
  xcb_window_t janela_;
};

// The default keys, indexed by action; the tests below rely on index 1 being "Voltar 5 s" and
// index 4 "Mais rápido".
const std::array<QString, kAcoesTranscricao> kPadrao = PreferenciasTranscricao{}.teclas;

TEST(AtalhosGlobais, KeyTextsBecomeX11Symbols) {
  // A symbol of 0 marks a text that must be refused, such as an unknown name, an empty text or two
  // keys; the modifiers are checked only for accepted texts.
  const struct {
    const char* tecla;
    quint32 simbolo;
    quint16 modificadores;
  } casos[] = {{"F9", 0xffc6, 0},
               {"F12", 0xffc9, 0},
               {"Ctrl+F9", 0xffc6, 4},
               {"Shift+Alt+F7", 0xffc4, 1 | 8},
               {"Meta+A", 'a', 64},
               {"5", '5', 0},
               {"Media Play", 0x1008ff14, 0},
               {"Pause", 0xff13, 0},
               {"Del", 0, 0},
               {"", 0, 0},
               {"F1, F2", 0, 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tecla);
    // Starts with all bits set, so any modifier mask the call fails to write shows up as a
    // mismatch.
    quint16 m = 0xffff;
    EXPECT_EQ(TAtalhosGlobais::simboloDaTecla(QString::fromLatin1(c.tecla), &m), c.simbolo);
    if (c.simbolo) {
      EXPECT_EQ(m, c.modificadores);
    }
  }
}

TEST(AtalhosGlobais, KeysActWhileAnotherProgramHasTheFocus) {
  ASSERT_TRUE(TAtalhosGlobais::disponivel()) << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
  OutroPrograma outro;
  ASSERT_TRUE(outro.focado());
  TAtalhosGlobais atalhos;
  // An empty list means no key was refused, and all five actions are registered.
  EXPECT_TRUE(atalhos.registra(kPadrao).isEmpty());
  EXPECT_EQ(atalhos.registradas(), 5);
  std::vector<AcaoTranscricao> acoes;
  QObject::connect(&atalhos, &TAtalhosGlobais::acionado,
                   [&](AcaoTranscricao a) { acoes.push_back(a); });
  using A = AcaoTranscricao;
  // Num Lock on counts as no modifier; Ctrl+F9 is another key.
  for (const char* tecla : {"F9", "F7", "F8", "F11", "F12", "ctrl+F9"})
    pressiona(QString::fromLatin1(tecla));
  // Five of the six presses must act, because Ctrl+F9 is a different key; the extra 200 ms lets a
  // late sixth action show up.
  ASSERT_TRUE(espera([&] { return acoes.size() >= 5; }, 3000));
  espera([] { return false; }, 200);
  EXPECT_EQ(acoes,
            (std::vector<A>{A::TocarPausar, A::Voltar, A::Avancar, A::MaisDevagar, A::MaisRapido}));
  EXPECT_TRUE(outro.focado()) << "the other program kept the focus";

  atalhos.libera();
  // The other connection can grab F9 only if libera really released it.
  EXPECT_TRUE(outro.pega(outro.codigo(0xffc6))) << "let go: another program may take F9";
  pressiona(QStringLiteral("F9"));
  espera([] { return false; }, 200);
  EXPECT_EQ(acoes.size(), 5u);
}

TEST(AtalhosGlobais, AKeyAnotherProgramHoldsIsRefused) {
  ASSERT_TRUE(TAtalhosGlobais::disponivel());
  const QString recusaF7 = QStringLiteral(
      "A tecla \"F7\" (Voltar 5 s) já está em uso por outro programa; feche esse programa ou "
      "escolha outra tecla em \"Configurações\".");
  {
    OutroPrograma outro;
    // Grabs the symbol the table pairs with F7, so the default key for "Voltar 5 s" is taken
    // before registration.
    ASSERT_TRUE(outro.pega(outro.codigo(0xffc4)));
    TAtalhosGlobais atalhos;
    EXPECT_EQ(atalhos.registra(kPadrao), QStringList{recusaF7});
    EXPECT_EQ(atalhos.registradas(), 4) << "the others are taken";
    // verifica reports the same refusal as registra without registering anything.
    EXPECT_EQ(TAtalhosGlobais::verifica(kPadrao), QStringList{recusaF7});
  }
  // The other program ended: its keys are free (once the server has seen it go).
  EXPECT_TRUE(espera([] { return TAtalhosGlobais::verifica(kPadrao).isEmpty(); }, 3000));

  auto repetida = kPadrao;
  // Makes "Mais rápido" use the same key as the default for "Tocar / pausar".
  repetida[4] = QStringLiteral("F9");
  EXPECT_EQ(TAtalhosGlobais::verifica(repetida),
            QStringList{QStringLiteral(
                "A tecla \"F9\" foi escolhida para \"Tocar / pausar\" e para \"Mais rápido\".")});
  auto estranha = kPadrao;
  estranha[1] = QStringLiteral("Del");
  EXPECT_EQ(TAtalhosGlobais::verifica(estranha),
            QStringList{
                QStringLiteral("A tecla \"Del\" (Voltar 5 s) não pode ser usada; escolha outra.")});
}

}  // namespace
}  // namespace tavex::test

int main(int argc, char** argv) {
  // Set before QGuiApplication exists, so Qt chooses the xcb platform that disponivel is asserted
  // against.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
