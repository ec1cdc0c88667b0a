/*
 * Binds the transcription actions' keys for the whole desktop, not only while this window has
 * focus. With an X11 connection each key is grabbed on the root window under every Caps Lock and
 * Num Lock state, and a native event filter turns the presses into acionado with the action.
 * Without one, on a Wayland session, the binding goes through TPortalAtalhos when its version is
 * at least 1. registra first releases whatever is bound, then returns the refusals as texts for
 * the operator. verifica checks a choice of keys without keeping them bound, and libera undoes
 * everything, also at destruction.
 */
#include "audio/atalhosglobais.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QKeySequence>

#include <cstdlib>
#include <memory>

#include "audio/portalatalhos.h"

namespace tavex {

namespace {

// X11 masks: the modifiers a key is grabbed with, and the locks that must not matter.
constexpr quint16 kShift = XCB_MOD_MASK_SHIFT;
constexpr quint16 kCtrl = XCB_MOD_MASK_CONTROL;
constexpr quint16 kAlt = XCB_MOD_MASK_1;
constexpr quint16 kSuper = XCB_MOD_MASK_4;
constexpr quint16 kCapsLock = XCB_MOD_MASK_LOCK;
constexpr quint16 kNumLock = XCB_MOD_MASK_2;
constexpr quint16 kTravas[] = {0, kCapsLock, kNumLock, kCapsLock | kNumLock};
// The X error code the server answers with when another client already holds the grab.
constexpr quint8 kBadAccess = 10;

xcb_connection_t* conexaoX11() {
  // qGuiApp is null before the application exists, and the interface is null on a non-X11
  // platform; either way no connection is returned and the X11 path is not taken.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t raiz(xcb_connection_t* c) {
  const xcb_screen_t* tela = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // 0 when the setup lists no screen.
  return tela ? tela->root : 0;
}

// The key code that types a key symbol on this keyboard; 0 when none does.
quint8 codigoDoSimbolo(xcb_connection_t* c, quint32 simbolo) {
  // Scans the whole keyboard map and returns the lowest key code with the symbol in any column.
  // For example, with codes 8 to 255 there are 248 rows of keysyms_per_keycode entries each, and
  // row i starts at entry i * porCodigo.
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int primeiro = setup->min_keycode;
  const int quantos = setup->max_keycode - setup->min_keycode + 1;
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapa(
      xcb_get_keyboard_mapping_reply(
          c, xcb_get_keyboard_mapping(c, xcb_keycode_t(primeiro), quint8(quantos)), nullptr),
      &std::free);
  if (!mapa)
    return 0;
  const xcb_keysym_t* simbolos = xcb_get_keyboard_mapping_keysyms(mapa.get());
  const int porCodigo = mapa->keysyms_per_keycode;
  for (int i = 0; i < quantos; ++i)
    for (int j = 0; j < porCodigo; ++j)
      if (simbolos[i * porCodigo + j] == simbolo)
        return quint8(primeiro + i);
  return 0;
}

QString nomeTecla(const QString& tecla) {
  return QStringLiteral("\"%1\"").arg(tecla);
}

bool sessaoWayland() {
  // A desktop session is Wayland even when Qt itself runs on X11, as the variables show;
  // peloPortal still needs the X connection to be absent.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    return true;
  return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

TAtalhosGlobais::TAtalhosGlobais(QObject* parent) : QObject(parent) {}

TAtalhosGlobais::~TAtalhosGlobais() {
  libera();
}

bool TAtalhosGlobais::peloPortal() {
  return !conexaoX11() && sessaoWayland() && TPortalAtalhos::versao() >= 1;
}

bool TAtalhosGlobais::disponivel(QString* porque) {
  // The refusal text, when asked for, tells the operator that the keys only work with this window
  // in focus, while the pedal always works.
  if (conexaoX11() || peloPortal())
    return true;
  if (porque) {
    *porque = sessaoWayland()
                  ? QStringLiteral(
                        "Nesta sessão (Wayland) o sistema não pode usar teclas enquanto outro "
                        "programa está em foco: as teclas funcionam só com esta janela em foco, e "
                        "o pedal funciona sempre.")
                  : QStringLiteral(
                        "As teclas funcionam só com esta janela em foco: esta sessão não permite "
                        "teclas para o sistema enquanto outro programa está em foco.");
  }
  return false;
}

// Reads the portable text of one key combination into an X modifier mask and a keysym; 0 for
// anything not in the table. For example, "Ctrl+F5" gives mask kCtrl and 0xffbe + 4.
quint32 TAtalhosGlobais::simboloDaTecla(const QString& tecla, quint16* modificadores) {
  const QKeySequence sequencia = QKeySequence::fromString(tecla, QKeySequence::PortableText);
  // Empty text or a sequence such as "Ctrl+A, B" is refused here.
  if (sequencia.count() != 1)
    return 0;
  const QKeyCombination combinacao = sequencia[0];
  const Qt::KeyboardModifiers m = combinacao.keyboardModifiers();
  quint16 mascara = 0;
  if (m & Qt::ShiftModifier)
    mascara |= kShift;
  if (m & Qt::ControlModifier)
    mascara |= kCtrl;
  if (m & Qt::AltModifier)
    mascara |= kAlt;
  if (m & Qt::MetaModifier)
    mascara |= kSuper;
  // The mask is written even when the key itself turns out unusable.
  if (modificadores)
    *modificadores = mascara;
  const int k = combinacao.key();
  if (k >= Qt::Key_F1 && k <= Qt::Key_F35)
    return 0xffbe + quint32(k - Qt::Key_F1);
  // Letters are looked up by their lowercase keysym, and Shift travels in the mask.
  if (k >= Qt::Key_A && k <= Qt::Key_Z)
    return quint32('a' + (k - Qt::Key_A));
  // Qt's codes for the digits already equal their keysyms.
  if (k >= Qt::Key_0 && k <= Qt::Key_9)
    return quint32(k);
  switch (k) {
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_Pause:
      return 0xff13;
    case Qt::Key_ScrollLock:
      return 0xff14;
    case Qt::Key_Print:
      return 0xff61;
    case Qt::Key_Insert:
      return 0xff63;
    case Qt::Key_Home:
      return 0xff50;
    case Qt::Key_Left:
      return 0xff51;
    case Qt::Key_Up:
      return 0xff52;
    case Qt::Key_Right:
      return 0xff53;
    case Qt::Key_Down:
      return 0xff54;
    case Qt::Key_PageUp:
      return 0xff55;
    case Qt::Key_PageDown:
      return 0xff56;
    case Qt::Key_End:
      return 0xff57;
    // The media keys that pedals presenting themselves as keyboards often send.
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause:
      return 0x1008ff14;
    case Qt::Key_MediaPause:
      return 0x1008ff31;
    case Qt::Key_MediaPrevious:
      return 0x1008ff16;
    case Qt::Key_MediaNext:
      return 0x1008ff17;
    default:
      return 0;
  }
}

QStringList TAtalhosGlobais::registra(const std::array<QString, kAcoesTranscricao>& teclas) {
  // Registering replaces the earlier binding: nothing from a previous call stays grabbed.
  libera();
  QStringList recusas;
  xcb_connection_t* c = conexaoX11();
  if (!c) {
    // With neither path there is nothing to bind, and no refusal is reported for it.
    if (!peloPortal())
      return recusas;
    portal_ = std::make_unique<TPortalAtalhos>();
    connect(portal_.get(), &TPortalAtalhos::acionado, this, &TAtalhosGlobais::acionado);
    recusas = portal_->registra(teclas);
    // The desktop's answer joins the refusals told now, which still hold.
    connect(portal_.get(), &TPortalAtalhos::avisos, this,
            [this, recusas](const QStringList& textos) { emit avisos(recusas + textos); });
    // Keys the portal refuses at once are returned now; later desktop answers arrive through
    // avisos.
    return recusas;
  }
  const xcb_window_t janelaRaiz = raiz(c);
  for (int i = 0; i < kAcoesTranscricao; ++i) {
    const QString& tecla = teclas[size_t(i)];
    const auto acao = AcaoTranscricao(i);
    // An empty key leaves its action unbound.
    if (tecla.isEmpty())
      continue;
    quint16 modificadores = 0;
    const quint32 simbolo = simboloDaTecla(tecla, &modificadores);
    // 0 when the text is not a known key or no key on this keyboard types it.
    const quint8 codigo = simbolo ? codigoDoSimbolo(c, simbolo) : 0;
    if (!codigo) {
      recusas << QStringLiteral("A tecla %1 (%2) não pode ser usada; escolha outra.")
                     .arg(nomeTecla(tecla), nomeAcao(acao));
      continue;
    }
    // With and without Caps Lock and Num Lock, which X counts as modifiers.
    quint8 erroX = 0;
    int pegas = 0;
    // Checked requests make each grab's error come back before the next one is sent.
    for (const quint16 trava : kTravas) {
      const xcb_void_cookie_t pedido =
          xcb_grab_key_checked(c, 1, janelaRaiz, quint16(modificadores | trava), codigo,
                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* erro = xcb_request_check(c, pedido)) {
        erroX = erro->error_code;
        std::free(erro);
        break;
      }
      ++pegas;
    }
    if (erroX != 0) {
      // Undoes the grabs that did succeed, so a key ends up held under every lock state or not at
      // all. For example, pegas = 2 releases the plain and Caps Lock grabs.
      for (int t = 0; t < pegas; ++t)
        xcb_ungrab_key(c, codigo, janelaRaiz, quint16(modificadores | kTravas[t]));
      xcb_flush(c);
      recusas << (erroX == kBadAccess
                      ? QStringLiteral("A tecla %1 (%2) já está em uso por outro programa; feche "
                                       "esse programa ou escolha outra tecla em "
                                       "\"Configurações\".")
                      : QStringLiteral("A tecla %1 (%2) não pode ser usada; escolha outra."))
                     .arg(nomeTecla(tecla), nomeAcao(acao));
      continue;
    }
    // Only the modifiers are stored, without the locks, to match the masked state in the filter.
    registros_.push_back({acao, codigo, modificadores});
  }
  xcb_flush(c);
  // The filter is installed once, and only when at least one key was grabbed.
  if (!registros_.empty() && !filtrando_) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    filtrando_ = true;
  }
  return recusas;
}

void TAtalhosGlobais::libera() {
  portal_.reset();
  // At destruction the application may already be gone.
  if (filtrando_ && QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(this);
  filtrando_ = false;
  xcb_connection_t* c = conexaoX11();
  if (c) {
    const xcb_window_t janelaRaiz = raiz(c);
    for (const Registro& r : registros_)
      for (const quint16 trava : kTravas)
        xcb_ungrab_key(c, r.codigo, janelaRaiz, quint16(r.modificadores | trava));
    // A round trip: once this returns the server has let the keys go, so another program (or
    // the next registration) can take them at once.
    if (!registros_.empty())
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  // The codes are dropped even when there was no connection to release them on.
  registros_.clear();
}

QStringList TAtalhosGlobais::verifica(const std::array<QString, kAcoesTranscricao>& teclas) {
  QStringList recusas;
  for (int i = 0; i < kAcoesTranscricao; ++i) {
    const QString& tecla = teclas[size_t(i)];
    if (tecla.isEmpty())
      continue;
    // Each later key is compared with the earlier ones, so a key chosen three times gives two
    // texts.
    for (int j = 0; j < i; ++j)
      if (teclas[size_t(j)] == tecla) {
        recusas << QStringLiteral("A tecla %1 foi escolhida para \"%2\" e para \"%3\".")
                       .arg(nomeTecla(tecla), nomeAcao(AcaoTranscricao(j)),
                            nomeAcao(AcaoTranscricao(i)));
        break;
      }
  }
  // Duplicates are reported before anything is grabbed.
  if (!recusas.isEmpty())
    return recusas;
  if (!conexaoX11()) {
    // The desktop binds the keys itself and settles clashes there: only the keys it cannot be
    // asked for are refused here.
    if (peloPortal())
      for (int i = 0; i < kAcoesTranscricao; ++i) {
        const QString& tecla = teclas[size_t(i)];
        if (!tecla.isEmpty() && TPortalAtalhos::gatilho(tecla).isEmpty())
          recusas << QStringLiteral("A tecla %1 (%2) não pode ser usada; escolha outra.")
                         .arg(nomeTecla(tecla), nomeAcao(AcaoTranscricao(i)));
      }
    return recusas;
  }
  // A trial registration on a scratch instance: the refusals are those registra would give now,
  // and the keys are let go again.
  TAtalhosGlobais teste;
  recusas = teste.registra(teclas);
  teste.libera();
  return recusas;
}

bool TAtalhosGlobais::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t")
    return false;
  const auto* evento = static_cast<const xcb_generic_event_t*>(message);
  // The top bit only marks events sent by another client, so those presses count too.
  if ((evento->response_type & 0x7f) != XCB_KEY_PRESS)
    return false;
  const auto* tecla = static_cast<const xcb_key_press_event_t*>(message);
  // The lock bits are masked away, so Caps Lock or Num Lock being on does not stop the match.
  const quint16 modificadores = tecla->state & (kShift | kCtrl | kAlt | kSuper);
  for (const Registro& r : registros_) {
    if (r.codigo == tecla->detail && r.modificadores == modificadores) {
      emit acionado(r.acao);
      // True consumes the press, so Qt does not deliver it any further.
      return true;
    }
  }
  return false;
}

}  // namespace tavex
