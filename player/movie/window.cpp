#include "player/movie/window.h"

#include <SDL2/SDL.h>

namespace kelvora::player {

struct StageWindow::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  ~Impl() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

std::unique_ptr<StageWindow> StageWindow::Open(const host::Stage& stage, const std::string& title, std::string* why) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<StageWindow> w(new StageWindow);
  w->impl_ = std::make_unique<Impl>();
  Impl& m = *w->impl_;
  m.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, stage.width(),
                              stage.height(), SDL_WINDOW_SHOWN);
  if (m.window) m.renderer = SDL_CreateRenderer(m.window, -1, SDL_RENDERER_SOFTWARE);
  if (m.renderer)
    m.texture = SDL_CreateTexture(m.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, stage.width(),
                                  stage.height());
  if (!m.texture) {
    *why = SDL_GetError();
    return nullptr;
  }
  return w;
}

StageWindow::~StageWindow() = default;

void StageWindow::Show(const host::Stage& stage) {
  Impl& m = *impl_;
  // The stage's pixels are 0x00RRGGBB words: ARGB8888 with the alpha unused.
  SDL_UpdateTexture(m.texture, nullptr, const_cast<host::Stage&>(stage).pixels(), int(stage.rowBytes()));
  SDL_RenderClear(m.renderer);
  SDL_RenderCopy(m.renderer, m.texture, nullptr, nullptr);
  SDL_RenderPresent(m.renderer);
}

bool StageWindow::Poll(host::PointValue* mouse) {
  bool open = true;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) open = false;
    if (e.type == SDL_MOUSEMOTION) *mouse = host::PointValue{e.motion.x, e.motion.y};
  }
  return open;
}

void StageWindow::SetTitle(const std::string& title) { SDL_SetWindowTitle(impl_->window, title.c_str()); }

}  // namespace kelvora::player
