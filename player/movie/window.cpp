#include "player/movie/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kelvora::player {

struct StageWindow::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int stageWidth = 0, stageHeight = 0;
  int display = 0;
  bool fullScreen = false;
  SDL_Rect windowed{0, 0, 0, 0};  // where the window was before it filled the screen

  // The stage's place in a window of w x h: as large as fits, centred.
  SDL_Rect Place(int w, int h) const {
    // The smaller ratio makes both sides fit. A 640 x 480 stage in a 1920 x 1080 window has ratios
    // 3 and 2.25, so it is drawn 1440 x 1080 at x 240, y 0. Adding 0.5 rounds to the nearest
    // pixel, and a very small window still gets a rectangle of at least 1 x 1.
    const double scale = std::min(double(w) / stageWidth, double(h) / stageHeight);
    const int pw = std::max(1, int(stageWidth * scale + 0.5)), ph = std::max(1, int(stageHeight * scale + 0.5));
    return SDL_Rect{(w - pw) / 2, (h - ph) / 2, pw, ph};
  }
  // A window position as a stage pixel.
  host::PointValue ToStage(int x, int y, int w, int h) const {
    const SDL_Rect r = Place(w, h);
    // Undoes Place: with that same window, x 960 gives (960 - 240) * 640 / 1440 = 320. Points on
    // the black border fall outside the stage and are clamped to its nearest edge, so callers get
    // valid pixel positions.
    return host::PointValue{int32_t(std::clamp((x - r.x) * stageWidth / std::max(r.w, 1), 0, stageWidth - 1)),
                            int32_t(std::clamp((y - r.y) * stageHeight / std::max(r.h, 1), 0, stageHeight - 1))};
  }
  // Releases in reverse order of creation, as destroying a renderer also frees its textures. The
  // null checks let a half-built window be dropped from Open, and the last line balances the
  // SDL_InitSubSystem there.
  ~Impl() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

std::unique_ptr<StageWindow> StageWindow::Open(const host::Picture& stage, const std::string& title,
                                               const WindowPlacement& placement, std::string* why) {
  // The display the environment names, and no other: without one SDL
  // would fall back to drawing off screen, which is no window.
  const bool driverChosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
  if (!driverChosen) {
    if (std::getenv("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland,x11");
    else if (std::getenv("DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  // The stage is drawn in software and shown through the display's own
  // shared pictures, never through OpenGL: SDL would otherwise present
  // the software renderer's surface with an OpenGL texture, whose drivers
  // may compile code at run time (Mesa's llvmpipe), which the service
  // unit's MemoryDenyWriteExecute forbids, and which gains nothing here.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = SDL_GetError();
    return nullptr;
  }
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (!driverChosen && (driver == "offscreen" || driver == "dummy")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    *why = "there is no display to open it on (set DISPLAY, or WAYLAND_DISPLAY)";
    return nullptr;
  }
  std::unique_ptr<StageWindow> w(new StageWindow);
  w->impl_ = std::make_unique<Impl>();
  Impl& m = *w->impl_;
  m.stageWidth = stage.width();
  m.stageHeight = stage.height();
  const int display = m.display = std::max(placement.display, 0);
  if (display >= SDL_GetNumVideoDisplays()) {
    const int count = SDL_GetNumVideoDisplays();
    *why = "there is no display " + std::to_string(display) + " (there " + (count == 1 ? "is 1" : "are " + std::to_string(count)) +
           ", from 0)";
    return nullptr;
  }
  int x = int(SDL_WINDOWPOS_CENTERED_DISPLAY(display)), y = x;
  int width = placement.width > 0 ? placement.width : stage.width();
  int height = placement.height > 0 ? placement.height : stage.height();
  Uint32 flags = SDL_WINDOW_SHOWN;
  SDL_Rect screen;
  if (placement.fullscreen && SDL_GetDisplayBounds(display, &screen) == 0) {
    // The whole screen, also where no window manager makes it so.
    m.windowed = SDL_Rect{int(SDL_WINDOWPOS_CENTERED_DISPLAY(display)), int(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                          width, height};
    x = screen.x, y = screen.y, width = screen.w, height = screen.h;
    flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP;
    m.fullScreen = true;
  }
  m.window = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
  if (m.window) m.renderer = SDL_CreateRenderer(m.window, -1, SDL_RENDERER_SOFTWARE);
  if (m.renderer)
    m.texture = SDL_CreateTexture(m.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, stage.width(),
                                  stage.height());
  if (!m.texture) {
    *why = SDL_GetError();
    return nullptr;
  }
  SDL_StopTextInput();  // keys are read as keys, not as composed text
  return w;
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header just
// declares it.
StageWindow::~StageWindow() = default;

unsigned long StageWindow::X11Window() const {
  SDL_SysWMinfo info;
  // SDL reads the version in the struct to know its layout, so it has to be set before the call.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(impl_->window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<unsigned long>(info.info.x11.window);
}

void StageWindow::Show(const host::Picture& stage) {
  Impl& m = *impl_;
  // The stage's pixels are 0x00RRGGBB words: ARGB8888 with the alpha unused.
  SDL_UpdateTexture(m.texture, nullptr, const_cast<host::Picture&>(stage).pixels(), int(stage.rowBytes()));
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(m.renderer, &w, &h);
  const SDL_Rect place = m.Place(w, h);
  SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
  SDL_RenderClear(m.renderer);
  SDL_RenderCopy(m.renderer, m.texture, nullptr, &place);
  SDL_RenderPresent(m.renderer);
}

namespace {

// Key codes as Lingo numbers the keys (the Macintosh virtual key codes
// Director movies are written against), by SDL scan code.
int32_t LingoKeyCode(SDL_Scancode s) {
  // Scan codes name positions on the keyboard, so the code of a key stays the same under another
  // keyboard layout.
  static const std::pair<SDL_Scancode, int32_t> kCodes[] = {
      {SDL_SCANCODE_A, 0},         {SDL_SCANCODE_S, 1},          {SDL_SCANCODE_D, 2},         {SDL_SCANCODE_F, 3},
      {SDL_SCANCODE_H, 4},         {SDL_SCANCODE_G, 5},          {SDL_SCANCODE_Z, 6},         {SDL_SCANCODE_X, 7},
      {SDL_SCANCODE_C, 8},         {SDL_SCANCODE_V, 9},          {SDL_SCANCODE_B, 11},        {SDL_SCANCODE_Q, 12},
      {SDL_SCANCODE_W, 13},        {SDL_SCANCODE_E, 14},         {SDL_SCANCODE_R, 15},        {SDL_SCANCODE_Y, 16},
      {SDL_SCANCODE_T, 17},        {SDL_SCANCODE_1, 18},         {SDL_SCANCODE_2, 19},        {SDL_SCANCODE_3, 20},
      {SDL_SCANCODE_4, 21},        {SDL_SCANCODE_6, 22},         {SDL_SCANCODE_5, 23},        {SDL_SCANCODE_EQUALS, 24},
      {SDL_SCANCODE_9, 25},        {SDL_SCANCODE_7, 26},         {SDL_SCANCODE_MINUS, 27},    {SDL_SCANCODE_8, 28},
      {SDL_SCANCODE_0, 29},        {SDL_SCANCODE_RIGHTBRACKET, 30}, {SDL_SCANCODE_O, 31},    {SDL_SCANCODE_U, 32},
      {SDL_SCANCODE_LEFTBRACKET, 33}, {SDL_SCANCODE_I, 34},      {SDL_SCANCODE_P, 35},        {SDL_SCANCODE_RETURN, 36},
      {SDL_SCANCODE_L, 37},        {SDL_SCANCODE_J, 38},         {SDL_SCANCODE_APOSTROPHE, 39}, {SDL_SCANCODE_K, 40},
      {SDL_SCANCODE_SEMICOLON, 41}, {SDL_SCANCODE_BACKSLASH, 42}, {SDL_SCANCODE_COMMA, 43},   {SDL_SCANCODE_SLASH, 44},
      {SDL_SCANCODE_N, 45},        {SDL_SCANCODE_M, 46},         {SDL_SCANCODE_PERIOD, 47},   {SDL_SCANCODE_TAB, 48},
      {SDL_SCANCODE_SPACE, 49},    {SDL_SCANCODE_GRAVE, 50},     {SDL_SCANCODE_BACKSPACE, 51}, {SDL_SCANCODE_ESCAPE, 53},
      {SDL_SCANCODE_KP_ENTER, 76}, {SDL_SCANCODE_DELETE, 117},   {SDL_SCANCODE_LEFT, 123},    {SDL_SCANCODE_RIGHT, 124},
      {SDL_SCANCODE_DOWN, 125},    {SDL_SCANCODE_UP, 126},
  };
  for (auto [scancode, code] : kCodes)
    if (scancode == s) return code;
  // 0 is the code for A, so a key outside the table needs a negative answer.
  return -1;
}

// The character a key types: letters and the shifted digits of a US
// keyboard, Return, Tab, Backspace; none for other keys.
std::string LingoKey(const SDL_Keysym& k) {
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  // Shift and Caps Lock cancel out for letters: either alone gives a capital, both together a
  // small letter.
  if (k.sym >= SDLK_a && k.sym <= SDLK_z) return std::string(1, char((shift != ((k.mod & KMOD_CAPS) != 0) ? 'A' : 'a') + (k.sym - SDLK_a)));
  // The two strings run in parallel and must stay equally long: 2 is at index 2, where the shifted
  // string has @. Caps Lock has no effect on these.
  static const char kPlain[] = "`1234567890-=[]\\;',./", kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";
  for (size_t i = 0; kPlain[i]; ++i)
    if (k.sym == SDL_Keycode(kPlain[i])) return std::string(1, shift ? kShifted[i] : kPlain[i]);
  switch (k.sym) {
    case SDLK_SPACE: return " ";
    // Both keys type the same character; scripts can tell them apart by key code, 36 and 76.
    case SDLK_RETURN: case SDLK_KP_ENTER: return "\r";
    case SDLK_TAB: return "\t";
    case SDLK_BACKSPACE: return "\b";
    case SDLK_ESCAPE: return "\x1b";
    default: return "";
  }
}

}  // namespace

bool StageWindow::Poll(host::PointValue* mouse, std::vector<InputEvent>* events) {
  bool open = true;
  SDL_Event e;
  // The window may be larger than the stage: positions scale back to it.
  auto stagePoint = [&](int x, int y) {
    int w = 0, h = 0;
    // Mouse events come in window coordinates, so the window's size is used here and not the
    // renderer's output size in pixels.
    SDL_GetWindowSize(impl_->window, &w, &h);
    const host::PointValue p = impl_->ToStage(x, y, w, h);
    return p;
  };
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      // The loop goes on after a quit, so the remaining events are still delivered with the false
      // answer.
      case SDL_QUIT: open = false; break;
      // Movement updates the position without adding an event, so several moves between two polls
      // leave just the last one.
      case SDL_MOUSEMOTION: *mouse = stagePoint(e.motion.x, e.motion.y); break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        InputEvent in;
        in.kind = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::kMouseDown : InputEvent::kMouseUp;
        in.at = *mouse = stagePoint(e.button.x, e.button.y);
        // SDL's mouse events carry no modifier state, so it is asked for here; key events below
        // bring their own.
        const SDL_Keymod mod = SDL_GetModState();
        in.shift = mod & KMOD_SHIFT, in.control = mod & KMOD_CTRL, in.option = mod & KMOD_ALT;
        // Ctrl counts as the command key as well as control, so shortcuts written for a Macintosh
        // work from a PC keyboard.
        in.command = (mod & (KMOD_CTRL | KMOD_GUI)) != 0;
        events->push_back(in);
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        InputEvent in;
        in.kind = e.type == SDL_KEYDOWN ? InputEvent::kKeyDown : InputEvent::kKeyUp;
        const SDL_Keymod mod = SDL_Keymod(e.key.keysym.mod);
        in.key = LingoKey(e.key.keysym);
        in.keyCode = LingoKeyCode(e.key.keysym.scancode);
        // Key events have no position; they get the last one known, including moves handled
        // earlier in this same loop.
        in.at = *mouse;
        in.shift = mod & KMOD_SHIFT, in.control = mod & KMOD_CTRL, in.option = mod & KMOD_ALT;
        in.command = (mod & (KMOD_CTRL | KMOD_GUI)) != 0;
        if (in.keyCode >= 0 || !in.key.empty()) events->push_back(in);  // a modifier alone is no key
        break;
      }
      default: break;
    }
  }
  return open;
}

void StageWindow::SetTitle(const std::string& title) { SDL_SetWindowTitle(impl_->window, title.c_str()); }

void StageWindow::SetFullScreen(bool on) {
  Impl& m = *impl_;
  if (on == m.fullScreen) return;
  SDL_Rect screen;
  if (on) {
    if (SDL_GetDisplayBounds(m.display, &screen) != 0) return;
    SDL_GetWindowPosition(m.window, &m.windowed.x, &m.windowed.y);
    SDL_GetWindowSize(m.window, &m.windowed.w, &m.windowed.h);
    // Placed and sized by hand as well, for screens no window manager
    // runs on, where asking for the screen's size alone changes nothing.
    SDL_SetWindowBordered(m.window, SDL_FALSE);
    SDL_SetWindowPosition(m.window, screen.x, screen.y);
    SDL_SetWindowSize(m.window, screen.w, screen.h);
    SDL_SetWindowFullscreen(m.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_SetWindowFullscreen(m.window, 0);
    SDL_SetWindowBordered(m.window, SDL_TRUE);
    SDL_SetWindowSize(m.window, m.windowed.w, m.windowed.h);
    SDL_SetWindowPosition(m.window, m.windowed.x, m.windowed.y);
  }
  m.fullScreen = on;
}

bool StageWindow::FullScreen() const { return impl_->fullScreen; }

void StageWindow::DropInput() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
  SDL_FlushEvents(SDL_MOUSEBUTTONDOWN, SDL_MOUSEWHEEL);
}

}  // namespace kelvora::player
