#include "player/movie/imaging.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/dib.h"
#include "player/host/symbols.h"
#include "player/movie/image_files.h"

namespace kelvora::player {

namespace {

using host::Value;
using lingo::Interpreter;
using lingo::Where;

// A colour: rgb(r, g, b).
struct Colour final : host::HostObject {
  // Channels are clamped here, so rgb(300, -5, 10) becomes 255, 0, 10. The division by 255.0 for
  // cairo and the casts to uint8_t further down rely on this range.
  Colour(int r, int g, int b) : r(std::clamp(r, 0, 255)), g(std::clamp(g, 0, 255)), b(std::clamp(b, 0, 255)) {}
  std::string Describe() const override {
    return "rgb( " + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + " )";
  }
  bool Property(const std::string& name, host::Answer* out) override {
    if (name == "red") return host::Give(out, int32_t(r));
    if (name == "green") return host::Give(out, int32_t(g));
    if (name == "blue") return host::Give(out, int32_t(b));
    return false;
  }
  // Equality goes by value: two separately made colours with the same channels are the same, and
  // an object of another kind fails the cast and is not.
  bool Same(const HostObject& other) const override {
    auto* c = dynamic_cast<const Colour*>(&other);
    return c && c->r == r && c->g == g && c->b == b;
  }
  Called Method(const std::string& name, const host::Arguments&, host::Answer* out, std::string*) override {
    if (name != "duplicate") return Called::kNone;
    out->value = std::shared_ptr<host::HostObject>(std::make_shared<Colour>(r, g, b));
    return Called::kDone;
  }
  int r, g, b;
};

// Declared ahead because Image::Method calls DuplicateImage, which makes an OwnImage, a class that
// itself derives from Image.
class Image;
// image.duplicate(): an image of its own with the same pixels.
host::HostObject::Called DuplicateImage(Image& image, host::Answer* out, std::string* why);

Value MakeColour(int r, int g, int b) { return std::shared_ptr<host::HostObject>(std::make_shared<Colour>(r, g, b)); }

// An image: pixels as 0x00RRGGBB words, which is cairo's RGB24. Each
// drawing call takes the pixels, draws and gives them back.
class Image : public host::HostObject {
 public:
  virtual host::Picture* Pixels() = 0;  // null when there is nothing to draw on
  virtual void Changed() {}
  std::string Describe() const override { return "<image>"; }
  bool Property(const std::string& name, host::Answer* out) override {
    host::Picture* s = Pixels();
    if (name == "width") return host::Give(out, int32_t(s ? s->width() : 0));
    if (name == "height") return host::Give(out, int32_t(s ? s->height() : 0));
    if (name == "depth") return host::Give(out, int32_t(32));
    if (name == "rect") return host::Give(out, host::RectValue{0, 0, s ? s->width() : 0, s ? s->height() : 0});
    return false;
  }
  Called Method(const std::string& name, const host::Arguments& args, host::Answer* out, std::string* why) override {
    if (name != "duplicate") return Called::kNone;
    if (!args.items.empty()) {
      *why = "duplicate takes no arguments: image.duplicate()";
      return Called::kRefused;
    }
    return DuplicateImage(*this, out, why);
  }
};

// The stage's own pixels.
class StageImage final : public Image {
 public:
  explicit StageImage(host::Picture& stage) : stage_(stage) {}
  host::Picture* Pixels() override { return &stage_; }
  std::string Describe() const override { return "<image of the stage>"; }

 private:
  host::Picture& stage_;
};

// Pixels of its own: image(w, h, 32) and duplicate().
class OwnImage final : public Image {
 public:
  OwnImage(int w, int h) : pixels_(w, h) { pixels_.Fill(host::Rgb{255, 255, 255}); }
  host::Picture* Pixels() override { return &pixels_; }

 private:
  host::Picture pixels_;
};

// A 32-bit DIB of an image's pixels; null when there is no memory for it.
HGLOBAL DibOf(host::Picture& pixels) {
  unsigned char* bits = nullptr;
  HGLOBAL dib = NewDib32(pixels.width(), pixels.height(), &bits);
  if (!dib) return nullptr;
  const int w = pixels.width(), h = pixels.height();
  for (int y = 0; y < h; ++y)  // bottom-up rows of blue, green, red, 0
    std::memcpy(bits + size_t(h - 1 - y) * 4 * size_t(w), pixels.pixels() + size_t(y) * size_t(w), 4 * size_t(w));
  return dib;
}

// A bitmap member's image: read from its DIB, written back as a new
// 32-bit DIB after every change (so the member shows it, and --save-cast
// writes it).
class MemberImage final : public Image {
 public:
  MemberImage(host::Host& host, int32_t number) : host_(host), number_(number) {}
  host::Picture* Pixels() override {
    host::CastMember* m = host_.movie().cast.Member(number_);
    DibView dib;
    if (!m || !m->dib || !ReadDib(GlobalLock(m->dib), GlobalSize(m->dib), &dib, nullptr)) return nullptr;
    if (!pixels_ || pixels_->width() != dib.width || pixels_->height() != dib.height)
      pixels_ = std::make_unique<host::Picture>(dib.width, dib.height);
    HDC dc = GetWindowDC(pixels_->window());
    StretchDIBits(dc, 0, 0, dib.width, dib.height, 0, 0, dib.width, dib.height, dib, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(pixels_->window(), dc);
    return pixels_.get();
  }
  void Changed() override {
    host::CastMember* m = host_.movie().cast.Member(number_);
    if (!m || !pixels_) return;
    if (HGLOBAL dib = DibOf(*pixels_)) host_.movie().cast.Replace(*m, dib);
  }
  std::string Describe() const override { return "<image of member " + std::to_string(number_) + ">"; }

 private:
  host::Host& host_;
  int32_t number_;
  std::unique_ptr<host::Picture> pixels_;
};

// The stage as `the stage`: its image.
struct StageObject final : host::HostObject {
  // A new object is made for each reading of `the stage`, but they all share the one StageImage.
  explicit StageObject(std::shared_ptr<StageImage> i) : image(std::move(i)) {}
  std::string Describe() const override { return "(the stage)"; }
  bool Property(const std::string& name, host::Answer* out) override {
    if (name != "image") return false;
    out->value = std::shared_ptr<host::HostObject>(image);
    return true;
  }
  std::shared_ptr<StageImage> image;
};

// Every pixel of one image into another of the same size.
void CopyAll(host::Picture& from, host::Picture& to) {
  std::copy(from.pixels(), from.pixels() + size_t(from.width()) * size_t(from.height()), to.pixels());
}

host::HostObject::Called DuplicateImage(Image& image, host::Answer* out, std::string* why) {
  host::Picture* s = image.Pixels();
  if (!s) {
    *why = "the image has no pixels to duplicate";
    return host::HostObject::Called::kRefused;
  }
  auto copy = std::make_shared<OwnImage>(s->width(), s->height());
  CopyAll(*s, *copy->Pixels());
  out->value = std::shared_ptr<host::HostObject>(copy);
  return host::HostObject::Called::kDone;
}

// Null for any value that is not an image. The pointer is borrowed from the value's shared_ptr and
// is good only while something still holds the object.
Image* AsImage(const Value& v) {
  auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&v);
  return held ? dynamic_cast<Image*>(held->get()) : nullptr;
}
const Colour* AsColour(const Value& v) {
  auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&v);
  return held ? dynamic_cast<const Colour*>(held->get()) : nullptr;
}

// The dereference at the end relies on Fail not returning, as ColourArg does by having no return
// after its own Fail.
Image& ImageArg(Interpreter& in, const Value& v, const char* what, const Where& at) {
  Image* image = AsImage(v);
  if (!image) in.Fail(at, std::string(what) + " is for images, as in (the stage).image." + what + "(...)");
  return *image;
}

// A colour argument: rgb(...), or an integer 0xRRGGBB.
Colour ColourArg(Interpreter& in, const Value& v, const Where& at) {
  if (const Colour* c = AsColour(v)) return *c;
  if (auto* i = host::AsInteger(v)) return Colour((*i >> 16) & 255, (*i >> 8) & 255, *i & 255);
  in.Fail(at, "a colour is rgb(r, g, b)");
}

// A drawing surface over an image's pixels, for one call.
struct Canvas {
  Canvas(host::Picture& s)
      : surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(s.pixels()), CAIRO_FORMAT_RGB24,
                                                    s.width(), s.height(), int(s.rowBytes()))),
        cr(cairo_create(surface)) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // whole pixels, as movies expect of marks
  }
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
  }
  void Colour(const struct Colour& c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }
  cairo_surface_t* surface;
  cairo_t* cr;
};

// A shape's outline or its inside: #line, #rect or #oval within the
// box (left, top) to (right, bottom), right and bottom excluded.
void Shape(Canvas& c, const std::string& shape, double l, double t, double r, double b, double lineSize, bool filled) {
  cairo_t* cr = c.cr;
  if (shape == "line") {
    // Through the centres of the end pixels.
    cairo_move_to(cr, l + 0.5, t + 0.5);
    // The square caps add half the line width at each end. A one pixel line from (2, 3) to (5, 3)
    // runs from 2.5 to 5.5, and with its caps covers 2 to 6: pixels 2, 3, 4 and 5, both ends
    // included.
    cairo_line_to(cr, r + 0.5, b + 0.5);
    // A line is at least one pixel wide, even with #lineSize 0; an outline of size 0 draws
    // nothing.
    cairo_set_line_width(cr, std::max(lineSize, 1.0));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_stroke(cr);
    return;
  }
  // A stroke lies half on each side of its path, so the path moves inwards by half the line size
  // to stay in the box. For a box from 10 to 20 and size 2, the path runs from 11 to 19 and the
  // stroke covers 10 to 20.
  const double inset = filled ? 0 : lineSize / 2;
  // The outline's sides would meet or cross here, so the whole box is filled instead, for ovals
  // too. It also keeps the scale below from becoming zero, which cairo treats as an error.
  if (r - l <= 2 * inset || b - t <= 2 * inset) {
    if (filled || lineSize > 0) {
      cairo_rectangle(cr, l, t, r - l, b - t);
      cairo_fill(cr);
    }
    return;
  }
  if (shape == "oval") {
    // A unit circle is stretched to the box: for (0, 0) to (20, 10) with size 2, the centre is
    // (10, 5) and the radii are 9 and 4. The restore comes before the stroke so that the pen is
    // not stretched as well; the path is no part of the saved state and survives it.
    cairo_save(cr);
    cairo_translate(cr, (l + r) / 2, (t + b) / 2);
    cairo_scale(cr, (r - l) / 2 - inset, (b - t) / 2 - inset);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  } else {
    cairo_rectangle(cr, l + inset, t + inset, r - l - 2 * inset, b - t - 2 * inset);
  }
  if (filled) {
    cairo_fill(cr);
  } else {
    cairo_set_line_width(cr, lineSize);
    cairo_stroke(cr);
  }
}

// What a #text draw lays out: the text (UTF-8), a font description that
// fontconfig resolves ("DejaVu Sans", "DejaVu Serif Bold") and a size in
// pixels.
struct TextStyle {
  std::string text, font = "DejaVu Sans";
  double size = 12;
};

// Where the text's first `lines` lines end: after that many returns or
// line feeds (a return and line feed count as two, which only ends it
// earlier), or at its end.
size_t EndOfLines(const std::string& text, size_t lines) {
  size_t at = 0;
  for (size_t seen = 0; seen < lines; ++seen) {
    at = text.find_first_of("\r\n", at);
    if (at == std::string::npos) return text.size();
    ++at;
  }
  return at;
}

bool AnyRightToLeft(PangoLayout* layout) {
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
    if (static_cast<PangoLayoutLine*>(l->data)->resolved_dir == PANGO_DIRECTION_RTL) return true;
  return false;
}

// Layouts of whole texts drawn before, kept while their text, font and
// size stay the same: laying a text out (Pango, HarfBuzz) is more than
// half the cost of drawing it, and movies draw the same labels frame after
// frame. Every layout comes from one Pango context, made for the first
// canvas: canvases are all image surfaces of one format, untransformed,
// so a context made for any of them is the one pango_cairo_create_layout
// would make for each (bringing a kept layout to each canvas with
// pango_cairo_update_layout would lay it out again every time). The
// font's description is kept too, as a text that changes often keeps its
// font. One set per thread: Pango's objects are not shared between them.
class TextLayouts {
 public:
  TextLayouts() = default;
  TextLayouts(const TextLayouts&) = delete;
  TextLayouts& operator=(const TextLayouts&) = delete;
  ~TextLayouts() {
    for (Kept& k : kept_) g_object_unref(k.layout);
    if (font_) pango_font_description_free(font_);
    if (context_) g_object_unref(context_);
  }

  // A new layout in the style's font, for a canvas like cr's.
  PangoLayout* Make(cairo_t* cr, const TextStyle& style) {
    if (!context_) context_ = pango_cairo_create_context(cr);
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, Font(style));
    return layout;
  }
  // The whole text's layout when one is kept; else null.
  PangoLayout* Find(const TextStyle& style) {
    for (Kept& k : kept_)
      if (k.size == style.size && k.font == style.font && k.text == style.text) {
        k.used = ++clock_;
        return k.layout;
      }
    return nullptr;
  }
  // Keeps a layout of the whole text, letting the least recently used go
  // when full; texts longer than a label are not kept.
  bool Keep(PangoLayout* layout, const TextStyle& style) {
    if (style.text.size() > kLongestKept) return false;
    if (kept_.size() == kKept) {
      auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; });
      g_object_unref(oldest->layout);
      kept_.erase(oldest);
    }
    kept_.push_back(Kept{style.text, style.font, style.size, layout, ++clock_});
    return true;
  }

 private:
  // The font at the size, parsed once while it stays the same.
  const PangoFontDescription* Font(const TextStyle& style) {
    if (!font_ || fontName_ != style.font || fontSize_ != style.size) {
      if (font_) pango_font_description_free(font_);
      font_ = pango_font_description_from_string(style.font.c_str());
      pango_font_description_set_absolute_size(font_, style.size * PANGO_SCALE);
      fontName_ = style.font;
      fontSize_ = style.size;
    }
    return font_;
  }

  static constexpr size_t kKept = 64, kLongestKept = 4096;
  struct Kept {
    std::string text, font;
    double size;
    PangoLayout* layout;
    uint64_t used;
  };
  std::vector<Kept> kept_;
  uint64_t clock_ = 0;
  PangoContext* context_ = nullptr;
  PangoFontDescription* font_ = nullptr;
  std::string fontName_;
  double fontSize_ = 0;
};

TextLayouts& Layouts() {
  thread_local TextLayouts layouts;
  return layouts;
}

// The text laid out by Pango with its top-left at (x, y), in the current
// colour; lines break at returns and line feeds.
//
// Only the lines that can show are laid out: a text of a hundred thousand
// lines would otherwise take Pango a minute, for the thirty the stage
// shows. The first lines are laid out, more each time, until they reach
// past the image's bottom (by four lines' worth of the size, for ink
// that stands above its line); the lines after those are below the image.
// Left-to-right lines stand at the left whatever the lines after them; a
// right-to-left line is placed against the widest line of the whole text,
// so a text with one is laid out whole. A text laid out whole may be kept
// for the next drawing of it.
void Text(Canvas& c, double x, double y, const TextStyle& style) {
  TextLayouts& layouts = Layouts();
  PangoLayout* layout = layouts.Find(style);
  bool kept = layout != nullptr;
  if (!kept) {
    layout = layouts.Make(c.cr, style);
    const std::string& text = style.text;
    const double bottom = cairo_image_surface_get_height(c.surface) + 4 * style.size;
    bool whole = false;
    for (size_t lines = 64;; lines *= 4) {
      const size_t end = EndOfLines(text, lines);
      pango_layout_set_text(layout, text.data(), int(end));
      if (end == text.size()) {
        whole = true;
        break;
      }
      if (AnyRightToLeft(layout)) {
        pango_layout_set_text(layout, text.data(), int(text.size()));
        whole = true;
        break;
      }
      PangoRectangle logical;
      pango_layout_get_pixel_extents(layout, nullptr, &logical);
      if (y + logical.y + logical.height >= bottom) break;
    }
    kept = whole && layouts.Keep(layout, style);
  }
  cairo_move_to(c.cr, x, y);
  pango_cairo_show_layout(c.cr, layout);
  if (!kept) g_object_unref(layout);
}

// The box of a rect, or of two points (for lines: from one to the other).
bool Box(const std::vector<Value>& a, size_t at, double* l, double* t, double* r, double* b, size_t* used) {
  // The value at `at` must exist, which DrawCall makes sure of. *used tells the caller how many
  // values the box took, and so where the colour or properties stand.
  if (auto* rect = std::get_if<host::RectValue>(&a[at])) {
    *l = rect->left, *t = rect->top, *r = rect->right, *b = rect->bottom;
    *used = 1;
    return true;
  }
  auto* p = std::get_if<host::PointValue>(&a[at]);
  auto* q = at + 1 < a.size() ? std::get_if<host::PointValue>(&a[at + 1]) : nullptr;
  if (!p || !q) return false;
  *l = p->x, *t = p->y, *r = q->x, *b = q->y;
  *used = 2;
  return true;
}

// Reads [#shapeType: ..., #color: ..., #lineSize: ...], and for #text
// [#text: "...", #font: "...", #fontSize: n].
void ShapeProperties(Interpreter& in, const Value& v, std::string* shape, Colour* colour, double* lineSize,
                     TextStyle* text, const Where& at) {
  // A bare colour leaves the caller's defaults for the rest: a rect for fill, and a line of size 1
  // for draw.
  if (const Colour* c = AsColour(v)) {
    *colour = *c;
    return;
  }
  host::PropList* pl = host::AsPropList(v);
  if (!pl) in.Fail(at, "drawing takes a colour, or [#shapeType: #rect, #color: rgb(...), #lineSize: n]");
  for (auto& [k, value] : pl->items) {
    // Keys and shape names are compared without regard to case. Unknown keys are passed over, and
    // a key given twice takes its last value.
    const std::string key = host::FoldCase(in.Text(k));
    if (key == "shapetype") *shape = host::FoldCase(in.Text(value));
    else if (key == "color") *colour = ColourArg(in, value, at);
    else if (key == "linesize") *lineSize = in.IntegerArg(value, at);
    else if (key == "text") text->text = in.Text(value);
    else if (key == "font") text->font = in.Text(value);
    else if (key == "fontsize") text->size = in.IntegerArg(value, at);
  }
  // The checks wait until the whole list is read because the properties may come in any order:
  // #text can stand before #shapeType.
  if (*shape != "line" && *shape != "rect" && *shape != "oval" && *shape != "text")
    in.Fail(at, "#shapeType is #line, #rect, #oval or #text, not #" + *shape);
  if (*shape == "text") {
    if (!g_utf8_validate(text->text.data(), gssize(text->text.size()), nullptr))
      in.Fail(at, "#text must be UTF-8 text");
    if (text->size < 1 || text->size > 1000) in.Fail(at, "#fontSize is 1 to 1000 pixels");
  }
  if (*lineSize < 0 || *lineSize > 1000) in.Fail(at, "#lineSize is 0 to 1000");
}

// image.fill(rect, colour or properties), image.draw(rect or two points,
// ...) and image.draw(point, [#shapeType: #text, ...]).
Value DrawCall(Interpreter& in, std::vector<Value>& a, const Where& at, bool filled) {
  const char* what = filled ? "fill" : "draw";
  if (a.size() < 3) in.Fail(at, std::string(what) + " needs a rect (or two points) and a colour");
  Image& image = ImageArg(in, a[0], what, at);
  double l = 0, t = 0, r = 0, b = 0;
  size_t used = 0;
  auto* corner = std::get_if<host::PointValue>(&a[1]);
  const bool textAt = !filled && corner && !std::get_if<host::PointValue>(&a[2]);
  if (textAt) {
    l = corner->x, t = corner->y, used = 1;
  } else if (!Box(a, 1, &l, &t, &r, &b, &used) || a.size() < 2 + used) {
    in.Fail(at, std::string(what) + " needs a rect (or two points) and a colour");
  }
  std::string shape = filled ? "rect" : "line";
  Colour colour(0, 0, 0);
  double lineSize = 1;
  TextStyle text;
  ShapeProperties(in, a[1 + used], &shape, &colour, &lineSize, &text, at);
  if (textAt != (shape == "text"))
    in.Fail(at, textAt ? "draw at a point is for text: [#shapeType: #text, #text: \"...\"]"
                       : "text is drawn at a point: image.draw(point(x, y), [#shapeType: #text, #text: \"...\"])");
  if (shape == "text") {
    host::Picture* s = image.Pixels();
    if (!s) return Value{};
    {
      Canvas c(*s);
      c.Colour(colour);
      Text(c, l, t, text);
    }
    image.Changed();
    return Value{};
  }
  if (shape != "line" && used == 1) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
  }
  host::Picture* s = image.Pixels();
  if (!s) return Value{};
  if (shape == "line") {
    const host::Rgb c{uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b)};
    if (!DrawStraightLine(*s, l, t, r, b, lineSize, c)) DrawLineWithCairo(*s, l, t, r, b, lineSize, c);
  } else {
    Canvas c(*s);
    c.Colour(colour);
    Shape(c, shape, l, t, r, b, lineSize, filled);
  }
  image.Changed();
  return Value{};
}

// (x, y) or point(x, y), and where the arguments after it start.
bool PointArgs(Interpreter& in, const std::vector<Value>& a, size_t at, int* x, int* y, size_t* next, const Where& where) {
  // On success *next is the index after the point, one or two further on. On false the outputs are
  // not set, so callers fail without reading them.
  if (auto* p = at < a.size() ? std::get_if<host::PointValue>(&a[at]) : nullptr) {
    *x = p->x, *y = p->y, *next = at + 1;
    return true;
  }
  if (at + 1 >= a.size()) return false;
  *x = in.IntegerArg(a[at], where), *y = in.IntegerArg(a[at + 1], where), *next = at + 2;
  return true;
}

}  // namespace

void DrawLineWithCairo(host::Picture& s, double l, double t, double r, double b, double lineSize, host::Rgb c) {
  Canvas canvas(s);
  canvas.Colour(Colour(c.r, c.g, c.b));
  Shape(canvas, "line", l, t, r, b, lineSize, false);
}

// Cairo writes such a line's pixels from one end to the other with the
// unused byte set; so does this.
bool DrawStraightLine(host::Picture& s, double l, double t, double r, double b, double lineSize, host::Rgb c) {
  const bool whole = l == std::floor(l) && t == std::floor(t) && r == std::floor(r) && b == std::floor(b);
  if (!whole || lineSize > 1 || (l == r) == (t == b)) return false;
  const double left = std::max(std::min(l, r), 0.0), right = std::min(std::max(l, r) + 1, double(s.width()));
  const double top = std::max(std::min(t, b), 0.0), bottom = std::min(std::max(t, b) + 1, double(s.height()));
  if (left >= right || top >= bottom) return true;
  const uint32_t word = 0xff000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
  uint32_t* pixels = s.pixels();
  for (long y = long(top); y < long(bottom); ++y)
    std::fill(pixels + y * s.width() + long(left), pixels + y * s.width() + long(right), word);
  return true;
}

void InstallImaging(Interpreter& interpreter, host::Host& host, host::Picture& stage, Playback& playback) {
  auto stageImage = std::make_shared<StageImage>(stage);
  playback.stageObject = [stageImage] {
    return Value(std::shared_ptr<host::HostObject>(std::make_shared<StageObject>(stageImage)));
  };
  playback.memberImage = [&host](int32_t n) {
    return Value(std::shared_ptr<host::HostObject>(std::make_shared<MemberImage>(host, n)));
  };
  // member(n).image = img: the member becomes a bitmap of the image's
  // pixels, made in an empty slot or replacing what the member showed.
  playback.setMemberImage = [&host](int32_t n, const Value& v, std::string* why) {
    Image* image = AsImage(v);
    host::Picture* pixels = image ? image->Pixels() : nullptr;
    if (!pixels) {
      *why = "a member's image is set to an image, as in member(1).image = image(320, 240, 32)";
      return false;
    }
    host::CastMember* m = host.movie().cast.Slot(n);
    if (!m) {
      *why = "member numbers are 1 to " + std::to_string(host::CastLibrary::kSlots);
      return false;
    }
    HGLOBAL dib = DibOf(*pixels);
    if (!dib) {
      *why = "there is no memory for the image";
      return false;
    }
    host.movie().cast.Replace(*m, dib);
    return true;
  };
  interpreter.AddBuiltin("rgb", [](Interpreter& in, std::vector<Value>& a, const Where& at) {
    if (a.size() != 3) in.Fail(at, "rgb needs red, green and blue, 0 to 255");
    return MakeColour(in.IntegerArg(a[0], at), in.IntegerArg(a[1], at), in.IntegerArg(a[2], at));
  });
  interpreter.AddBuiltin("image", [](Interpreter& in, std::vector<Value>& a, const Where& at) {
    if (a.size() < 2) in.Fail(at, "image needs a width and a height, as in image(320, 240, 32)");
    const int32_t w = in.IntegerArg(a[0], at), h = in.IntegerArg(a[1], at);
    if (w < 1 || h < 1 || w > 8192 || h > 8192) in.Fail(at, "an image is 1 to 8192 pixels wide and high");
    if (a.size() > 2 && in.IntegerArg(a[2], at) != 32) in.Fail(at, "images here are 32 bits deep");
    return Value(std::shared_ptr<host::HostObject>(std::make_shared<OwnImage>(w, h)));
  });
  interpreter.AddBuiltin("fill", [](Interpreter& in, std::vector<Value>& a, const Where& at) {
    return DrawCall(in, a, at, true);
  });
  interpreter.AddBuiltin("draw", [](Interpreter& in, std::vector<Value>& a, const Where& at) {
    return DrawCall(in, a, at, false);
  });
  interpreter.AddBuiltin("getpixel", [](Interpreter& in, std::vector<Value>& a, const Where& at) {
    if (a.empty()) in.Fail(at, "getPixel is for images");
    Image& image = ImageArg(in, a[0], "getPixel", at);
    int x, y;
    size_t next;
    if (!PointArgs(in, a, 1, &x, &y, &next, at)) in.Fail(at, "getPixel needs x and y, or a point");
    host::Picture* s = image.Pixels();
    if (!s || x < 0 || y < 0 || x >= s->width() || y >= s->height()) return Value{};  // off the image: VOID
    const host::Rgb c = s->Get(x, y);
    return MakeColour(c.r, c.g, c.b);
  });
  interpreter.AddBuiltin("setpixel", [](Interpreter& in, std::vector<Value>& a, const Where& at) {
    if (a.empty()) in.Fail(at, "setPixel is for images");
    Image& image = ImageArg(in, a[0], "setPixel", at);
    int x, y;
    size_t next;
    if (!PointArgs(in, a, 1, &x, &y, &next, at) || next >= a.size())
      in.Fail(at, "setPixel needs x and y (or a point) and a colour");
    const Colour c = ColourArg(in, a[next], at);
    host::Picture* s = image.Pixels();
    if (!s || x < 0 || y < 0 || x >= s->width() || y >= s->height()) return Value(int32_t(0));
    s->Set(x, y, host::Rgb{uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
    image.Changed();
    return Value(int32_t(1));
  });
  // image.copyPixels(sourceImage, destRect, sourceRect): the source rect
  // scaled into the destination rect, whole pixels repeated or dropped.
  interpreter.AddBuiltin("copypixels", [](Interpreter& in, std::vector<Value>& a, const Where& at) {
    if (a.size() < 4) in.Fail(at, "copyPixels needs a source image, a destination rect and a source rect");
    Image& to = ImageArg(in, a[0], "copyPixels", at);
    Image& from = ImageArg(in, a[1], "copyPixels", at);
    auto* dest = std::get_if<host::RectValue>(&a[2]);
    auto* src = std::get_if<host::RectValue>(&a[3]);
    if (!dest || !src) in.Fail(at, "copyPixels needs a destination rect and a source rect");
    // Sizes in 64 bits: rects near the integer limits have widths no int holds.
    const int64_t sw = int64_t(src->right) - src->left, sh = int64_t(src->bottom) - src->top;
    const int64_t dw = int64_t(dest->right) - dest->left, dh = int64_t(dest->bottom) - dest->top;
    host::Picture* s = from.Pixels();
    if (!s || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return Value{};
    // A copy of the source first: it may be the destination itself.
    host::Picture source(s->width(), s->height());
    CopyAll(*s, source);
    host::Picture* d = to.Pixels();
    if (!d) return Value{};
    {
      Canvas c(*d);
      cairo_surface_t* pattern = cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(source.pixels()), CAIRO_FORMAT_RGB24, source.width(), source.height(),
          int(source.rowBytes()));
      cairo_rectangle(c.cr, dest->left, dest->top, double(dw), double(dh));
      cairo_clip(c.cr);
      cairo_translate(c.cr, dest->left, dest->top);
      cairo_scale(c.cr, double(dw) / sw, double(dh) / sh);
      cairo_set_source_surface(c.cr, pattern, -src->left, -src->top);
      cairo_pattern_set_filter(cairo_get_source(c.cr), CAIRO_FILTER_NEAREST);
      cairo_paint(c.cr);
      cairo_surface_destroy(pattern);
    }
    to.Changed();
    return Value{};
  });
}

}  // namespace kelvora::player
