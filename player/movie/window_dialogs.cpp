#include "player/movie/window_dialogs.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "player/movie/window.h"

namespace kelvora::player {

namespace {

using kelvora::capture::DialogField;
using kelvora::capture::SettingsDialog;

// Each label takes as its mnemonic the first letter of its text that no
// other label of the window has taken, so Alt and that letter reach the
// control; underscores in the text are shown as they are. O and C are the
// OK and Cancel buttons'.
class Mnemonics {
 public:
  // Labels made earlier have first choice, so the order of calls decides the letters. After
  // "Brightness" has become "_Brightness", "Blur" becomes "B_lur". A text with no free letter or
  // digit is returned without a mnemonic.
  std::string Label(const std::string& text) {
    std::string out;
    bool marked = false;
    for (char c : text) {
      const char lower = char(std::tolower(static_cast<unsigned char>(c)));
      // The insertion is tried last, so a letter is claimed just when it is going to be used. A
      // failed insertion means another label has it, and the next character is tried.
      if (!marked && std::isalnum(static_cast<unsigned char>(c)) && taken_.insert(lower).second) {
        out += '_';
        marked = true;
      }
      out += c == '_' ? std::string("__") : std::string(1, c);
    }
    return out;
  }

 private:
  std::set<char> taken_ = {'o', 'c'};
};

// Property notifications pass the property to their handlers too.
bool IsNotification(const char* signal) { return std::string(signal).rfind("notify::", 0) == 0; }

// Works on a copy: the field's own name must stay as it is, because greyedBy is compared with it.
std::string Capitalised(std::string text) {
  if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// A control's reading (GTK's adjustments hold doubles) as a value of its
// field's range, whatever the range: a camera's 64-bit controls span all
// of int64_t, which a double does not hold exactly.
int64_t InRange(double v, const DialogField& f) {
  // Written as a negation so that NaN also gives the minimum.
  if (!(v > double(f.minimum))) return f.minimum;
  // The largest int64_t becomes 2^63 as a double, which does not fit back into the type. Returning
  // here keeps such a value away from llround.
  if (v >= double(f.maximum)) return f.maximum;
  return std::clamp<int64_t>(std::llround(v), f.minimum, f.maximum);
}

// Shows what GTK queued (a window closing) before the movie goes on.
void Flush() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// Makes a window stand over the stage's window: the window manager keeps
// it above and centres it there.
void StandOver(GtkWidget* window, unsigned long over) {
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkDisplay* display = gdk_display_get_default();
  // Without an X11 stage window to stand over, the dialog is just centred.
  if (over == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  // The X window exists once the widget is realized; before that there would be nothing to attach
  // to the stage.
  gtk_widget_realize(window);
  // Null when the stage's window no longer exists. The reference returned is ours and is dropped
  // once the relation is set.
  if (GdkWindow* stage = gdk_x11_window_foreign_new_for_display(display, over)) {
    gdk_window_set_transient_for(gtk_widget_get_window(window), stage);
    g_object_unref(stage);
  }
}

// Takes the keyboard each time the window is shown: GDK asks the window
// manager to give it, and where none runs (a bare X server, a kiosk) sets
// the X focus itself, so the dialog's keys never go to the stage.
void TakeFocusWhenShown(GtkWidget* window) {
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
                     return FALSE;
                   }),
                   nullptr);
}

// These are the names a screen reader speaks. Controls reads them back, so they also identify a
// control there.
void Name(GtkWidget* widget, const std::string& name, const std::string& description = "") {
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  atk_object_set_name(accessible, name.c_str());
  if (!description.empty()) atk_object_set_description(accessible, description.c_str());
}

// One settings dialog as a window: a page for each of the fields' pages,
// a row for each field (its name, its control, its default), and the
// channel's picture beside them, redrawn as the controls move.
class SettingsWindow {
 public:
  SettingsWindow(SettingsDialog& dialog, unsigned long over) : dialog_(dialog) {
    window_ = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(window_), dialog.title.c_str());
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    Name(window_, dialog.title);
    GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(window_), "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(window_), "_OK", GTK_RESPONSE_OK);
    Name(cancel, "Cancel", "close the dialog and put back every setting as it was");
    Name(ok, "OK", "keep the settings chosen");
    gtk_dialog_set_default_response(GTK_DIALOG(window_), GTK_RESPONSE_OK);
    TakeFocusWhenShown(window_);

    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(body), 8);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window_))), body, TRUE, TRUE, 0);
    if (dialog.preview) {
      preview_ = gtk_image_new();
      gtk_widget_set_valign(preview_, GTK_ALIGN_START);
      Name(preview_, "Preview", "the channel's picture with the settings as they stand");
      gtk_box_pack_start(GTK_BOX(body), preview_, FALSE, FALSE, 0);
    }
    notebook_ = gtk_notebook_new();
    Name(notebook_, "Pages");
    gtk_box_pack_start(GTK_BOX(body), notebook_, TRUE, TRUE, 0);
    for (size_t i = 0; i < dialog.fields.size(); ++i) Add(i);
    if (dialog.level) AddMeter();
    Grey();
    gtk_widget_show_all(body);
    StandOver(window_, over);
    if (preview_) ShowPreview();
  }
  ~SettingsWindow() {
    if (previewSource_) g_source_remove(previewSource_);
    if (meterSource_) g_source_remove(meterSource_);
    gtk_widget_destroy(window_);
    Flush();
  }

  // Cancel, Escape and closing the window all count as no. The fields hold the user's changes in
  // either case; the answer tells the caller whether to keep them.
  bool Run() { return gtk_dialog_run(GTK_DIALOG(window_)) == GTK_RESPONSE_OK; }

  std::vector<WindowControl> Controls() const {
    std::vector<WindowControl> out;
    for (const Control& c : controls_)
      out.push_back({c.page, c.kind, atk_object_get_name(gtk_widget_get_accessible(c.widget)),
                     gtk_widget_get_sensitive(c.widget) != FALSE});
    if (meter_)
      out.push_back({meterPage_, "meter", atk_object_get_name(gtk_widget_get_accessible(meter_)), true,
                     gtk_level_bar_get_value(GTK_LEVEL_BAR(meter_))});
    return out;
  }

 private:
  // rows is the next free row of the grid, and section the one the last field belonged to.
  struct Page {
    GtkWidget* grid;
    int rows = 0;
    std::string section = {};
  };
  // field is an index into the dialog's fields. kind is the word reported by Controls and also
  // tells Read how to get the value out of the widget.
  struct Control {
    GtkWidget* widget;
    size_t field;
    std::string kind, page;
  };

  Page& PageNamed(const std::string& name) {
    auto it = pages_.find(name);
    // Add keeps the returned reference while it works; a std::map does not move its entries when
    // others are added. Tabs stand in the order their pages first appear, not in the map's order.
    if (it != pages_.end()) return it->second;
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // A page does not scroll sideways; it grows with its rows up to 480 pixels and scrolls
    // vertically beyond that.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), 480);
    gtk_container_add(GTK_CONTAINER(scrolled), grid);
    GtkWidget* tab = gtk_label_new_with_mnemonic(mnemonics_.Label(name).c_str());
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), scrolled, tab);
    Page& page = pages_.emplace(name, Page{grid}).first->second;
    // The mode takes row 0 across all three columns, so this page's fields start at row 1.
    if (name == "Source" && !dialog_.mode.empty()) {
      GtkWidget* mode = gtk_label_new(("Mode: " + dialog_.mode).c_str());
      gtk_widget_set_halign(mode, GTK_ALIGN_START);
      gtk_grid_attach(GTK_GRID(grid), mode, 0, page.rows++, 3, 1);
    }
    return page;
  }

  void Add(size_t i) {
    const DialogField& f = dialog_.fields[i];
    Page& page = PageNamed(f.page.empty() ? "Settings" : f.page);
    if (f.section != page.section && !f.section.empty()) {
      GtkWidget* heading = gtk_label_new(nullptr);
      gchar* markup = g_markup_printf_escaped("<b>%s</b>", f.section.c_str());
      gtk_label_set_markup(GTK_LABEL(heading), markup);
      g_free(markup);
      gtk_widget_set_halign(heading, GTK_ALIGN_START);
      gtk_grid_attach(GTK_GRID(page.grid), heading, 0, page.rows++, 3, 1);
    }
    page.section = f.section;

    GtkWidget* label = gtk_label_new_with_mnemonic(mnemonics_.Label(Capitalised(f.name)).c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    GtkWidget* widget = nullptr;
    std::string kind;
    const char* signal = nullptr;
    switch (f.kind) {
      case DialogField::Kind::kMenu: {
        widget = gtk_combo_box_text_new();
        // (Menus are short; a range wider than any menu lists its first entries.)
        const uint64_t span = std::min<uint64_t>(uint64_t(f.maximum) - uint64_t(f.minimum), 4095);
        for (uint64_t k = 0; k <= span; ++k) {
          const int64_t v = int64_t(uint64_t(f.minimum) + k);
          const std::string name = k < f.choices.size() && !f.choices[k].empty() ? f.choices[k] : std::to_string(v);
          gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget), name.c_str());
        }
        gtk_combo_box_set_active(GTK_COMBO_BOX(widget),
                                 gint(uint64_t(std::clamp(f.value, f.minimum, f.maximum)) - uint64_t(f.minimum)));
        kind = "menu";
        signal = "changed";
        break;
      }
      case DialogField::Kind::kButton:
        // An action: pressed, its field reads 1 until the picture after.
        widget = gtk_button_new_with_label(Capitalised(f.name).c_str());
        gtk_widget_set_halign(widget, GTK_ALIGN_START);
        kind = "button";
        signal = "clicked";
        break;
      case DialogField::Kind::kSwitch:
        widget = gtk_switch_new();
        gtk_switch_set_active(GTK_SWITCH(widget), f.value != 0);
        gtk_widget_set_halign(widget, GTK_ALIGN_START);
        kind = "switch";
        signal = "notify::active";
        break;
      case DialogField::Kind::kCount: {
        GtkAdjustment* range = gtk_adjustment_new(double(f.value), double(f.minimum), double(f.maximum),
                                                  double(std::max<int64_t>(f.step, 1)), 10, 0);
        widget = gtk_spin_button_new(range, 1, 0);
        gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(widget), TRUE);
        gtk_widget_set_halign(widget, GTK_ALIGN_START);
        kind = "number";
        signal = "value-changed";
        break;
      }
      case DialogField::Kind::kNumber: {
        const double step = double(std::max<int64_t>(f.step, 1));
        const double pageStep = std::max(step, std::round((double(f.maximum) - double(f.minimum)) / 16.0 / step) * step);
        GtkAdjustment* range = gtk_adjustment_new(double(f.value), double(f.minimum), double(f.maximum), step, pageStep, 0);
        widget = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, range);
        gtk_scale_set_digits(GTK_SCALE(widget), 0);
        gtk_scale_set_value_pos(GTK_SCALE(widget), GTK_POS_RIGHT);
        gtk_widget_set_size_request(widget, 280, -1);
        gtk_widget_set_hexpand(widget, TRUE);
        kind = "slider";
        signal = "value-changed";
        break;
      }
    }
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), widget);
    std::string description;
    if (f.defaultValue) {
      // A menu's default by its name.
      const uint64_t k = uint64_t(*f.defaultValue) - uint64_t(f.minimum);
      const bool named = f.kind == DialogField::Kind::kMenu && *f.defaultValue >= f.minimum && k < f.choices.size() &&
                         !f.choices[k].empty();
      description = "default " + (named ? f.choices[k] : std::to_string(*f.defaultValue));
    }
    Name(widget, f.name, description);
    gtk_grid_attach(GTK_GRID(page.grid), label, 0, page.rows, 1, 1);
    gtk_grid_attach(GTK_GRID(page.grid), widget, 1, page.rows, 1, 1);
    if (!description.empty()) {
      GtkWidget* byDefault = gtk_label_new(description.c_str());
      gtk_style_context_add_class(gtk_widget_get_style_context(byDefault), "dim-label");
      gtk_grid_attach(GTK_GRID(page.grid), byDefault, 2, page.rows, 1, 1);
    }
    ++page.rows;
    controls_.push_back({widget, i, kind, f.page});
    if (IsNotification(signal))
      g_signal_connect(widget, signal, G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer self) {
                         static_cast<SettingsWindow*>(self)->Changed(w);
                       }),
                       this);
    else
      g_signal_connect(widget, signal, G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                         static_cast<SettingsWindow*>(self)->Changed(w);
                       }),
                       this);
  }

  // The input's level under the sound fields, read ten times a second
  // from the input they choose.
  void AddMeter() {
    meterPage_ = dialog_.fields.empty() || dialog_.fields[0].page.empty() ? "Settings" : dialog_.fields[0].page;
    Page& page = PageNamed(meterPage_);
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), "<b>Level</b>");
    gtk_widget_set_halign(heading, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(page.grid), heading, 0, page.rows++, 3, 1);
    GtkWidget* label = gtk_label_new("Input level");
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    meter_ = gtk_level_bar_new_for_interval(0, 1);
    gtk_widget_set_valign(meter_, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(meter_, TRUE);
    Name(meter_, "Input level", "the loudest of the input's sound just now, of full scale");
    gtk_grid_attach(GTK_GRID(page.grid), label, 0, page.rows, 1, 1);
    gtk_grid_attach(GTK_GRID(page.grid), meter_, 1, page.rows++, 2, 1);
    ShowLevel();
    meterSource_ = g_timeout_add(100, +[](gpointer self) -> gboolean {
      static_cast<SettingsWindow*>(self)->ShowLevel();
      return G_SOURCE_CONTINUE;
    }, this);
  }

  // What arrived since the last reading; the meter keeps its reading
  // while nothing does.
  void ShowLevel() {
    if (const std::optional<double> level = dialog_.level(dialog_.fields))
      gtk_level_bar_set_value(GTK_LEVEL_BAR(meter_), std::clamp(*level, 0.0, 1.0));
  }

  void Changed(GtkWidget* widget) {
    for (const Control& c : controls_)
      if (c.widget == widget) Read(c);
    // Any control may be another's partner, so greying is worked out again after each change.
    Grey();
    // At most one preview is queued at a time. A slider drag sends many changes, and those that
    // arrive before GTK is idle share one picture.
    if (preview_ && previewSource_ == 0)
      previewSource_ = g_idle_add(+[](gpointer self) {
        auto* window = static_cast<SettingsWindow*>(self);
        // Cleared before drawing, so that a change arriving from then on can queue the next
        // preview and the destructor does not remove a source that is already finished.
        window->previewSource_ = 0;
        window->ShowPreview();
        return G_SOURCE_REMOVE;
      }, this);
  }

  void Read(const Control& c) {
    DialogField& f = dialog_.fields[c.field];
    // The 1 is put back to 0 by ShowPreview. A dialog without a preview keeps it, so its caller
    // finds the button pressed.
    if (c.kind == "button")
      f.value = 1;
    else if (c.kind == "menu")
      f.value = int64_t(uint64_t(f.minimum) + uint64_t(std::max(gtk_combo_box_get_active(GTK_COMBO_BOX(c.widget)), 0)));
    else if (c.kind == "switch")
      f.value = gtk_switch_get_active(GTK_SWITCH(c.widget)) ? 1 : 0;
    else if (c.kind == "number")
      f.value = InRange(gtk_spin_button_get_value(GTK_SPIN_BUTTON(c.widget)), f);
    else
      f.value = InRange(gtk_range_get_value(GTK_RANGE(c.widget)), f);
    f.value = std::clamp(f.value, f.minimum, f.maximum);
  }

  // A control its auto partner sets is grey while the partner is on.
  void Grey() {
    for (const Control& c : controls_) {
      const DialogField& f = dialog_.fields[c.field];
      if (f.greyedBy.empty()) continue;
      for (const DialogField& partner : dialog_.fields)
        if (partner.name == f.greyedBy) gtk_widget_set_sensitive(c.widget, partner.value == f.activeWhen);
    }
  }

  void ShowPreview() {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    const bool shown = dialog_.preview(dialog_.fields, &pixels, &w, &h);
    // Done before the check below, so a button press ends with this attempt even when no picture
    // came back.
    for (DialogField& f : dialog_.fields)
      if (f.kind == DialogField::Kind::kButton) f.value = 0;  // pressed once
    // The picture shown before stays in place.
    if (!shown || w <= 0 || h <= 0) return;
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    guchar* base = gdk_pixbuf_get_pixels(picture);
    // Rows of a pixbuf may be padded, so each is found by the stride and not by 3 * w. The source
    // has exactly w pixels to a row.
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t p = pixels[size_t(y) * size_t(w) + size_t(x)];
        guchar* q = base + y * stride + 3 * x;
        // The pixel is a 0xRRGGBB word and the pixbuf wants bytes in the order red, green, blue:
        // 0xFF8000 becomes 255, 128, 0.
        q[0] = guchar(p >> 16), q[1] = guchar(p >> 8), q[2] = guchar(p);
      }
    // Large pictures shown at most 320 pixels wide, the aspect kept.
    if (w > 320) {
      // 640 x 480 becomes 320 x 240. The lower limit is for very flat pictures: 1000 x 2 would
      // come to a height of 0.
      GdkPixbuf* smaller = gdk_pixbuf_scale_simple(picture, 320, std::max(1, h * 320 / w), GDK_INTERP_BILINEAR);
      g_object_unref(picture);
      picture = smaller;
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(preview_), picture);
    // The image widget holds its own reference, so ours is released here.
    g_object_unref(picture);
  }

  SettingsDialog& dialog_;
  GtkWidget* window_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  GtkWidget* preview_ = nullptr;
  guint previewSource_ = 0;
  GtkWidget* meter_ = nullptr;
  std::string meterPage_;
  guint meterSource_ = 0;
  std::map<std::string, Page> pages_;
  std::vector<Control> controls_;
  Mnemonics mnemonics_;
};

// GTK's own file chooser, in the folder the movie runs in, asking before
// it replaces a file. One chooser serves every recording and is hidden,
// never destroyed, between them: it completes a typed name by reading the
// folder in the background, and destroyed while that reading finishes it
// would complain on the terminal.
bool AskPath(const std::string& prompt, const std::string& defaultName, std::string* path, unsigned long over) {
  static GtkWidget* chooser = [] {
    GtkWidget* made = gtk_file_chooser_dialog_new("", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(made), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(made), 760, 480);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(made), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(made), GTK_RESPONSE_ACCEPT);
    TakeFocusWhenShown(made);
    return made;
  }();
  gtk_window_set_title(GTK_WINDOW(chooser), prompt.c_str());
  gchar* here = g_get_current_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), here);
  g_free(here);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), defaultName.c_str());
  StandOver(chooser, over);
  bool chosen = false;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      *path = file;
      chosen = true;
      g_free(file);
    }
  }
  gtk_widget_hide(chooser);
  Flush();
  return chosen;
}

}  // namespace

bool DialogWindowsOpen() {
  // GTK is started once and the answer is kept, so a failure holds for the rest of the run.
  static const bool open = [] {
    // The file chooser keeps its own settings through the desktop's
    // settings service; without a session bus (a bare X server, a kiosk)
    // it keeps them in memory instead of warning each time.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("GSETTINGS_BACKEND", "memory", 0);
    // gtk_init_check reports a missing display, where gtk_init would end the program.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // A switch turned takes its value at once, not at the end of its
    // animation: OK right after it keeps what the switch shows.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    return true;
  }();
  return open;
}

void InstallDialogWindows(unsigned long over) {
  // What the stage was given while a dialog stood over it is dropped.
  kelvora::capture::SetSettingsDialogHandler([over](SettingsDialog& dialog) {
    const bool ok = SettingsWindow(dialog, over).Run();
    StageWindow::DropInput();
    return ok;
  });
  kelvora::capture::SetSaveFileDialogHandler(
      [over](const std::string& prompt, const std::string& defaultName, std::string* path) {
        const bool chosen = AskPath(prompt, defaultName, path, over);
        StageWindow::DropInput();
        return chosen;
      });
}

std::vector<WindowControl> SettingsWindowControls(const SettingsDialog& dialog) {
  if (!DialogWindowsOpen()) return {};
  // Building a window needs a dialog it may change, so it works on a copy. Without a preview
  // function no picture is requested, and since Run is not called nothing appears on screen.
  SettingsDialog copy = dialog;
  copy.preview = nullptr;
  const SettingsWindow window(copy, 0);
  return window.Controls();
}

}  // namespace kelvora::player
