// screencapture: writes a PNG image of one display or one window of the X11
// desktop.
//
//   screencapture [-w] -x -t png -D <display number> <file>
//   screencapture [-w] -x -t png -o -l <window id> <file>
//
// -D takes the 1-based position of the display in the RandR monitor list
// (active monitors in the server's order). -l takes an X window id, decimal or
// 0x-hexadecimal; the image is the window's own area without the window
// manager's frame, read from the window's composited pixmap when a compositor
// redirects the window, else from the screen. -x (silent) and -o (no shadow)
// are accepted for compatibility; nothing is played and no shadow is drawn.
//
// -w (wait) prepares the read and waits for one byte on standard input before
// it reads the screen: it connects, finds the area and reads it once into
// shared memory, so that the server and this process have mapped every page
// of that memory (on a fresh segment that mapping takes longer than the read).
// The pixels written are those read after the byte came. Standard input ending
// without a byte ends the tool with status 1, no file and no message: whoever
// started it no longer needs the image.
//
// The file is created anew (an existing file or link of that name is an
// error) and written completely, not synced: its reader takes it at once.
// Exit status 0 only then; on any failure whatever was written is removed, a
// message goes to stderr and the exit status is 1 (2 for a wrong command line).
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <fcntl.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/x11/connection.h"
#include "capture/x11/monitors.h"
#include "util/linux/small_file.h"

using capture::x11::Connection;

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "screencapture: %s\n"
                 "usage: screencapture [-w] -x -t png -D <display number> <file>\n"
                 "       screencapture [-w] -x -t png -o -l <window id> <file>\n",
                 why);
    std::exit(kUsage);
}

struct Options {
    bool wait = false;
    std::optional<unsigned long> window;
    std::optional<unsigned long> display;
    std::string path;
};

std::optional<unsigned long> parse_number(const char* text, int base) {
    if (!text || !*text || *text == '-' || *text == '+') {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, base);
    if (errno != 0 || *end != '\0') {
        return std::nullopt;
    }
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc - 1; ++i) {
        std::string a = argv[i];
        if (a == "-x" || a == "-o") {
            continue;
        }
        if (a == "-w") {
            o.wait = true;
            continue;
        }
        if (a == "-t") {
            if (++i >= argc - 1 || std::strcmp(argv[i], "png") != 0) {
                usage("only -t png is supported");
            }
        } else if (a == "-l") {
            if (++i >= argc - 1 || !(o.window = parse_number(argv[i], 0))) {
                usage("-l takes a window id");
            }
        } else if (a == "-D") {
            if (++i >= argc - 1 || !(o.display = parse_number(argv[i], 10)) || *o.display == 0) {
                usage("-D takes a display number from 1");
            }
        } else {
            usage(("unknown argument " + a).c_str());
        }
    }
    if (i != argc - 1 || argv[argc - 1][0] == '\0') {
        usage("the output file is missing");
    }
    if (o.window.has_value() == o.display.has_value()) {
        usage("give either -l or -D");
    }
    o.path = argv[argc - 1];
    return o;
}

struct Rect {
    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
};

Rect intersect(const Rect& a, const Rect& b) {
    long x0 = std::max(a.x, b.x);
    long y0 = std::max(a.y, b.y);
    long x1 = std::min(a.x + a.width, b.x + b.width);
    long y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) {
        return {x0, y0, 0, 0};
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Pixels read from a drawable, with the masks of its visual.
struct Pixels {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shared = false;
    unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;

    Pixels() = default;
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    ~Pixels() { release(nullptr); }
    void release(::Display* dpy) {
        if (shared && dpy) {
            XShmDetach(dpy, &shm);
            XSync(dpy, False);
        }
        if (image) {
            XDestroyImage(image);
            image = nullptr;
        }
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) {
            shmdt(shm.shmaddr);
            shm.shmaddr = nullptr;
        }
        shared = false;
    }
};

bool shm_usable(::Display* dpy) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    return XShmQueryVersion(dpy, &major, &minor, &pixmaps) != 0;
}

// Reads `area` of the drawable (which must lie inside it) through shared
// memory when the server offers it, else through the socket. A shared image
// of the same size and format left in `out` by an earlier read is read into
// again.
bool read_pixels(Connection& conn, Drawable d, Visual* visual, int depth, const Rect& area,
                 Pixels& out) {
    ::Display* dpy = conn.get();
    if (out.shared && out.image->width == area.width && out.image->height == area.height &&
        out.image->depth == depth && out.red_mask == visual->red_mask &&
        out.green_mask == visual->green_mask && out.blue_mask == visual->blue_mask) {
        if (XShmGetImage(dpy, d, out.image, static_cast<int>(area.x), static_cast<int>(area.y),
                         AllPlanes) &&
            conn.sync() == 0) {
            return true;
        }
    }
    out.release(dpy);
    out.red_mask = visual->red_mask;
    out.green_mask = visual->green_mask;
    out.blue_mask = visual->blue_mask;
    const auto w = static_cast<unsigned>(area.width);
    const auto h = static_cast<unsigned>(area.height);
    if (shm_usable(dpy)) {
        XImage* img = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                      &out.shm, w, h);
        if (img) {
            out.image = img;
            out.shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * h,
                                   IPC_CREAT | 0600);
            if (out.shm.shmid >= 0) {
                out.shm.shmaddr = static_cast<char*>(shmat(out.shm.shmid, nullptr, 0));
                // Marked for removal at once: it goes away with the last detach,
                // also when this process dies.
                shmctl(out.shm.shmid, IPC_RMID, nullptr);
                if (out.shm.shmaddr != reinterpret_cast<char*>(-1)) {
                    img->data = out.shm.shmaddr;
                    out.shm.readOnly = False;
                    if (XShmAttach(dpy, &out.shm) && conn.sync() == 0) {
                        out.shared = true;
                        if (XShmGetImage(dpy, d, img, static_cast<int>(area.x),
                                         static_cast<int>(area.y), AllPlanes) &&
                            conn.sync() == 0) {
                            return true;
                        }
                    }
                }
            }
            img->data = nullptr;
            out.release(dpy);
        }
        conn.sync();
    }
    out.image = XGetImage(dpy, d, static_cast<int>(area.x), static_cast<int>(area.y), w, h,
                          AllPlanes, ZPixmap);
    if (conn.sync() != 0 || !out.image) {
        out.release(dpy);
        return false;
    }
    return true;
}

int mask_shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

unsigned long mask_max(unsigned long mask) {
    while (mask && !(mask & 1)) {
        mask >>= 1;
    }
    return mask;
}

// Writes `count` pixels of row `y` of the image, from column `x`, as RGB.
void to_rgb(const Pixels& px, int x, int y, int count, unsigned char* out) {
    const XImage* img = px.image;
    if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && px.red_mask == 0xff0000 &&
        px.green_mask == 0xff00 && px.blue_mask == 0xff) {
        const auto* src = reinterpret_cast<const unsigned char*>(img->data) +
                          static_cast<long>(y) * img->bytes_per_line + x * 4;
        for (int i = 0; i < count; ++i, src += 4, out += 3) {
            out[0] = src[2];
            out[1] = src[1];
            out[2] = src[0];
        }
        return;
    }
    const int rs = mask_shift(px.red_mask), gs = mask_shift(px.green_mask),
              bs = mask_shift(px.blue_mask);
    const unsigned long rm = mask_max(px.red_mask), gm = mask_max(px.green_mask),
                        bm = mask_max(px.blue_mask);
    auto channel = [](unsigned long v, unsigned long max) -> unsigned char {
        return max ? static_cast<unsigned char>((v * 255 + max / 2) / max) : 0;
    };
    for (int i = 0; i < count; ++i, out += 3) {
        unsigned long p = XGetPixel(const_cast<XImage*>(img), x + i, y);
        out[0] = channel((p >> rs) & rm, rm);
        out[1] = channel((p >> gs) & gm, gm);
        out[2] = channel((p >> bs) & bm, bm);
    }
}

// The image to write: `width` x `height` pixels, of which `inside` (relative
// to the image) comes from `pixels`; the rest is black.
struct Frame {
    long width = 0;
    long height = 0;
    Rect inside;
    const Pixels* pixels = nullptr;
};

struct PngFailure {
    char message[256] = "";
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Encodes the frame into the open file; false with a message on failure.
bool write_png(FILE* file, const Frame& frame, std::string& error) {
    PngFailure failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error,
                                              on_png_warning);
    if (!png) {
        error = "cannot start the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> row(static_cast<size_t>(frame.width) * 3);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot start the PNG encoder";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = std::string("PNG encoding failed: ") + failure.message;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
                 static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (long y = 0; y < frame.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        const Rect& in = frame.inside;
        if (y >= in.y && y < in.y + in.height && in.width > 0) {
            to_rgb(*frame.pixels, 0, static_cast<int>(y - in.y), static_cast<int>(in.width),
                   row.data() + in.x * 3);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

class Output {
public:
    explicit Output(std::string path) : path_(std::move(path)) {}
    ~Output() {
        if (file_) {
            std::fclose(file_);
        }
        if (created_ && !done_) {
            unlink(path_.c_str());
        }
    }
    bool create(std::string& error) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot create " + path_ + ": " + util::error_text(errno);
            return false;
        }
        created_ = true;
        file_ = fdopen(fd, "wb");
        if (!file_) {
            error = "cannot write " + path_ + ": " + util::error_text(errno);
            ::close(fd);
            return false;
        }
        return true;
    }
    FILE* file() const { return file_; }
    bool finish(std::string& error) {
        FILE* f = file_;
        file_ = nullptr;
        // No fsync: the program reads the file at once and deletes it, and
        // the evidence it writes from it is made durable by its own writer.
        bool ok = std::fflush(f) == 0 && !std::ferror(f);
        int err = errno;
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            error = "cannot write " + path_ + ": " + util::error_text(err);
            return false;
        }
        done_ = true;
        return true;
    }

private:
    std::string path_;
    FILE* file_ = nullptr;
    bool created_ = false;
    bool done_ = false;
};

// The top-level window (child of the root) that holds `w`.
Window toplevel_of(Connection& conn, Window w) {
    Window current = w;
    for (;;) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(conn.get(), current, &root, &parent, &children, &n)) {
            conn.take_error();
            return current;
        }
        if (children) {
            XFree(children);
        }
        if (parent == None || parent == root) {
            return current;
        }
        current = parent;
    }
}

// Reads the window's own area. Through the composited pixmap of its top-level
// window when a compositor redirects it; else from the screen.
bool grab_window(Connection& conn, Window w, Pixels& px, Frame& frame, std::string& error) {
    ::Display* dpy = conn.get();
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, w, &attrs) || conn.sync() != 0) {
        error = "no window with id " + std::to_string(w);
        return false;
    }
    if (attrs.map_state != IsViewable) {
        error = "window " + std::to_string(w) + " is not on screen";
        return false;
    }
    frame.width = attrs.width;
    frame.height = attrs.height;

    int event_base = 0, error_base = 0;
    if (XCompositeQueryExtension(dpy, &event_base, &error_base)) {
        Window top = toplevel_of(conn, w);
        XWindowAttributes top_attrs{};
        int dx = 0, dy = 0;
        Window child = None;
        if (XGetWindowAttributes(dpy, top, &top_attrs) &&
            XTranslateCoordinates(dpy, w, top, 0, 0, &dx, &dy, &child) && conn.sync() == 0) {
            Pixmap pixmap = XCompositeNameWindowPixmap(dpy, top);
            if (conn.sync() == 0) {
                // The pixmap holds the top-level window with its border.
                Rect pix{0, 0, top_attrs.width + 2L * top_attrs.border_width,
                         top_attrs.height + 2L * top_attrs.border_width};
                Rect want{dx + static_cast<long>(top_attrs.border_width),
                          dy + static_cast<long>(top_attrs.border_width), frame.width,
                          frame.height};
                Rect got = intersect(want, pix);
                bool ok = got.width == 0 ||
                          read_pixels(conn, pixmap, top_attrs.visual, top_attrs.depth, got, px);
                XFreePixmap(dpy, pixmap);
                conn.sync();
                if (ok) {
                    frame.inside = {got.x - want.x, got.y - want.y, got.width, got.height};
                    return true;
                }
            }
        }
    }

    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(dpy, w, conn.root(), 0, 0, &x, &y, &child) || conn.sync() != 0) {
        error = "no window with id " + std::to_string(w);
        return false;
    }
    XWindowAttributes root_attrs{};
    XGetWindowAttributes(dpy, conn.root(), &root_attrs);
    Rect want{x, y, frame.width, frame.height};
    Rect got = intersect(want, {0, 0, root_attrs.width, root_attrs.height});
    if (got.width > 0 &&
        !read_pixels(conn, conn.root(), root_attrs.visual, root_attrs.depth, got, px)) {
        error = "cannot read the pixels of window " + std::to_string(w);
        return false;
    }
    frame.inside = {got.x - want.x, got.y - want.y, got.width, got.height};
    return true;
}

// Maps every page of a shared image into this process (the server mapped
// them while it wrote), so that encoding the image later takes no page faults.
void touch_pages(const Pixels& px) {
    if (!px.shared) {
        return;
    }
    const auto* data = reinterpret_cast<const volatile unsigned char*>(px.image->data);
    const auto size = static_cast<size_t>(px.image->bytes_per_line) * px.image->height;
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < size; i += page) {
        (void)data[i];
    }
}

// Standard input ended before a byte came: the image is not wanted.
bool told_to_go() {
    unsigned char byte = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

bool grab_display(Connection& conn, unsigned long number, Pixels& px, Frame& frame,
                  std::string& error) {
    auto mons = capture::x11::monitors(XGetXCBConnection(conn.get()), conn.root());
    if (!mons) {
        error = "cannot read the display list (error " + std::to_string(mons.error()) + ")";
        return false;
    }
    if (number > mons->size()) {
        error = "there is no display " + std::to_string(number);
        return false;
    }
    const auto& m = (*mons)[number - 1];
    XWindowAttributes root_attrs{};
    XGetWindowAttributes(conn.get(), conn.root(), &root_attrs);
    Rect want{m.x, m.y, m.width, m.height};
    Rect got = intersect(want, {0, 0, root_attrs.width, root_attrs.height});
    frame.width = want.width;
    frame.height = want.height;
    if (got.width > 0 &&
        !read_pixels(conn, conn.root(), root_attrs.visual, root_attrs.depth, got, px)) {
        error = "cannot read the pixels of display " + std::to_string(number);
        return false;
    }
    frame.inside = {got.x - want.x, got.y - want.y, got.width, got.height};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);

    auto conn = Connection::open();
    if (!conn) {
        std::fprintf(stderr, "screencapture: cannot open the X display\n");
        return kFailure;
    }
    Pixels pixels;
    Frame frame;
    std::string error;
    if (options.wait) {
        // The same read as below; a failure here is reported by that one.
        Frame ahead;
        std::string ignored;
        if (options.window ? grab_window(*conn, *options.window, pixels, ahead, ignored)
                           : grab_display(*conn, *options.display, pixels, ahead, ignored)) {
            touch_pages(pixels);
        }
        if (!told_to_go()) {
            pixels.release(conn->get());
            return kFailure;
        }
    }
    bool ok = options.window ? grab_window(*conn, *options.window, pixels, frame, error)
                             : grab_display(*conn, *options.display, pixels, frame, error);
    if (ok && (frame.width <= 0 || frame.height <= 0)) {
        error = "the area is empty";
        ok = false;
    }
    if (ok && conn->broken()) {
        error = "the connection to the X server was lost";
        ok = false;
    }
    frame.pixels = &pixels;
    if (ok) {
        Output out(options.path);
        ok = out.create(error) && write_png(out.file(), frame, error) && out.finish(error);
    }
    pixels.release(conn->get());
    if (!ok) {
        std::fprintf(stderr, "screencapture: %s\n", error.c_str());
        return kFailure;
    }
    return 0;
}
