// The correlate subcommand: the translation between two grey-scale images,
// or where a smaller image lies in a larger one, from the peak of their
// cross-correlation surface; an answer below the confidence rule
// (image_match.h) is reported with a warning and status 4.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

#include "commands.h"
#include "errors.h"
#include "figures.h"
#include "image_io.h"
#include "image_match.h"
#include "output.h"
#include "output_files.h"
#include "plot.h"
#include "spectral.h"

namespace zt {
namespace {

// The method is kept as the user's word, since the JSON repeats it and "auto" means different
// things in the two searches: phase correlation for equal sizes, a choice between both methods for
// a smaller B.
struct CorrelateOptions {
    std::string first, second;
    int size = 0;  // 0: chosen from the images
    std::string method = "auto";
    std::string png;
    bool no_png = false;
    bool json = false;
};

// The smallest side of B in a search, the radius of the surface shown around the peak, and the
// largest transform size, whether given or chosen.
constexpr int kMinPatch = 8;
constexpr int kZoomRadius = 24;
constexpr int kMaxSize = 4096;

// Where the report goes: standard output, unless the image goes there.
std::ostream* g_report = &std::cout;
// Looked up at each use, so run_correlate can send the whole report elsewhere by changing one
// pointer before the first line is written.
std::ostream& report() {
    return *g_report;
}

// Any other name gives automatic; the option's own check lets only "auto" get that far.
MatchMethod method_of(const std::string& name) {
    return name == "plain"   ? MatchMethod::plain
           : name == "phase" ? MatchMethod::phase
                             : MatchMethod::automatic;
}

// The whole correlation surface beside the peak's neighbourhood at full
// resolution, as one PNG.
void save_surface(const std::string& png, const HeatMap& map, int peak_x, int peak_y) {
    // Cut from the map itself and not from the drawn picture, so the detail keeps one value per
    // offset.
    const HeatMap zoom = neighbourhood(map, peak_x, peak_y, kZoomRadius);
    OutputFiles out;
    // The figure is drawn to the name handed to the callback, not to png directly; commit() comes
    // last and is not reached when drawing throws.
    out.write(png, [&](const std::string& t) {
        save_figure(t, 1100, 600,
                    [&](cairo_t* cr) { draw_surface_and_zoom(cr, map, zoom, 1100, 600); });
    });
    out.commit();
}

// NaN marks a ratio that could not be measured and is put into words here instead of being printed
// as a number.
std::string psr_text(double psr) {
    return std::isnan(psr) ? std::string("not measured (too few offsets)") : fmt("%.1f", psr);
}

std::string runner_up_text(double r) {
    return std::isnan(r) ? std::string("none") : fmt("%.3f", r);
}

// Built from the constants, so a changed threshold shows up in both the report and the warning.
std::string rule() {
    return "trusted when r is at least " + fmt("%.2f", kMinPearson) + ", PSR at least " +
           fmt("%.1f", kMinPsr) + " and the next best r at least " + fmt("%.2f", kMinMargin) +
           " lower";
}

// The confidence line of the text output.
void print_confidence(const Confidence& c, const char* where) {
    report() << "confidence: Pearson r " << fmt("%.3f", c.pearson) << " " << where
             << ", peak-to-sidelobe ratio " << psr_text(c.psr) << ", next best position r "
             << runner_up_text(c.runner_up) << " (" << (c.reliable() ? "reliable" : "NOT reliable")
             << ": " << rule() << ")\n";
}

// The warning and the status of an answer below the confidence rule.
int verdict(const Confidence& c) {
    // Called after the answer is reported: a weak match still prints its position and writes its
    // surface, and only the exit status and this warning differ. The warning goes to stderr, which
    // keeps JSON on standard output parseable.
    if (c.reliable()) {
        return 0;
    }
    std::cerr << "zadador: warning: no reliable match (Pearson r " << fmt("%.3f", c.pearson)
              << ", peak-to-sidelobe ratio " << psr_text(c.psr) << ", next best position r "
              << runner_up_text(c.runner_up) << "; " << rule()
              << "): the reported position may be wrong\n";
    return kExitNoMatch;
}

void json_confidence(Json& j, const Confidence& c) {
    j.value("pearson", c.pearson)
        .value("psr", c.psr)
        .value("runner_up_pearson", c.runner_up)
        .value("reliable", c.reliable());
}

// B inside A: the offset of B's top-left pixel in A.
int run_patch(Board& board, const CommonOptions& common, const CorrelateOptions& o, int n,
              const GreyImage& a, const GreyImage& b) {
    const MatchMethod method = method_of(o.method);
    PatchMatch p;
    {
        // In a block of its own, so the progress object is gone before the report or an error from
        // the drawing is written.
        Progress progress("zadador: correlate", patch_steps(method), !common.quiet);
        p = find_patch(board, a, b, n, method, &progress);
    }
    // Taken from the result, not from the option: with "auto" find_patch decides which surface is
    // kept, and the labels must describe that one.
    const bool phase = p.method == MatchMethod::phase;
    const std::string png = o.png.empty() ? derived_name(o.first, "-correlation.png") : o.png;
    const std::string quantity =
        phase ? "phase correlation (1 = perfect translation)" : "Pearson correlation coefficient";
    if (!o.no_png) {
        const HeatMap map = patch_map(p,
                                      "Where " + file_name(o.second) + " lies in " +
                                          file_name(o.first) + " (" + method_name(p.method) + ")",
                                      quantity);
        // Written before the report, so a failure here ends the command before it claims to have
        // written the image.
        save_surface(png, map, p.x, p.y);
    }
    if (o.json) {
        Json j;
        j.begin_object()
            .value("first", o.first)
            .value("second", o.second)
            .value("size", n)
            .value("search", "patch")
            .value("x", p.x)
            .value("y", p.y)
            .value("x_subpixel", p.sub_x)
            .value("y_subpixel", p.sub_y)
            .value("strength", p.strength);
        json_confidence(j, p.confidence);
        // "method" is what was asked for and "surface_method" what was used; they differ for
        // "auto". "surface_png" is an empty string with --no-png.
        j.value("method", o.method)
            .value("surface_method", method_name(p.method))
            .value("surface_png", o.no_png ? std::string() : png)
            .end_object();
        report() << j.str();
        return verdict(p.confidence);
    }
    report() << "image " << b.width << "x" << b.height << " searched inside " << a.width << "x"
             << a.height << " (" << p.cols << "x" << p.rows << " offsets, transforms of " << n
             << "x" << n << ", method " << method_name(p.method) << ")\n";
    report() << o.second << " lies in " << o.first << " at x " << p.x << ", y " << p.y
             << " (top-left; sub-pixel " << fmt("%.2f", p.sub_x) << ", " << fmt("%.2f", p.sub_y)
             << ")\n";
    report() << "peak strength " << fmt("%.3f", p.strength) << " (" << quantity << ")\n";
    print_confidence(p.confidence, "there");
    if (!o.no_png) {
        report() << "wrote " << png << "\n";
    }
    return verdict(p.confidence);
}

// A and B of one size: the translation between them. The default method
// is phase correlation, whose peak is sharp for any texture.
int run_translation(Board& board, const CommonOptions& common, const CorrelateOptions& o, int n,
                    const GreyImage& a, const GreyImage& b) {
    // For images of equal size "auto" and "phase" are the same; only "plain" turns the phase
    // method off.
    const bool phase = o.method != "plain";
    Correlation c;
    {
        Progress progress("zadador: correlate", 4, !common.quiet);
        c = cross_correlate(board, a, b, n, phase, phase, &progress);
    }
    // B(y, x) = A(y - dy, x - dx): the Pearson coefficient of the part both
    // hold.
    const Confidence confidence{pearson_at(a, b, -c.peak_y, -c.peak_x), c.psr,
                                c.has_next ? pearson_at(a, b, -c.next_y, -c.next_x)
                                           : std::numeric_limits<double>::quiet_NaN()};
    // The plain peak is replaced by the Pearson coefficient of the overlap. This must happen
    // before correlation_map is called below, whose scale label promises values scaled to that
    // coefficient.
    if (!phase) {
        c.strength = confidence.pearson;
    }
    const std::string png = o.png.empty() ? derived_name(o.first, "-correlation.png") : o.png;
    const std::string quantity = phase ? "phase correlation (1 = perfect translation)"
                                       : "correlation, scaled to the peak's Pearson coefficient";
    if (!o.no_png) {
        const HeatMap map = correlation_map(c,
                                            "Cross-correlation of " + file_name(o.first) + " and " +
                                                file_name(o.second) + " (" + std::to_string(n) +
                                                "x" + std::to_string(n) + ")",
                                            quantity);
        save_surface(png, map, c.peak_x, c.peak_y);
    }
    // Looking at A is enough, since this path is taken only for images of equal size. At n = 1024
    // an image 1500 wide is cropped, while one exactly 1024 wide is not.
    const bool cropped = std::max({a.width, a.height}) > n;
    if (o.json) {
        Json j;
        j.begin_object()
            .value("first", o.first)
            .value("second", o.second)
            .value("size", n)
            .value("search", "translation")
            .value("cropped", cropped)
            .value("dx", c.peak_x)
            .value("dy", c.peak_y)
            .value("dx_subpixel", c.sub_x)
            .value("dy_subpixel", c.sub_y)
            .value("strength", c.strength);
        json_confidence(j, confidence);
        j.value("method", o.method)
            .value("surface_method", phase ? "phase" : "plain")
            .value("surface_png", o.no_png ? std::string() : png)
            .end_object();
        report() << j.str();
        return verdict(confidence);
    }
    report() << "images " << a.width << "x" << a.height << " and " << b.width << "x" << b.height
             << (cropped ? ", cropped to " : ", zero-padded to ") << n << "x" << n << ", method "
             << (phase ? "phase" : "plain") << "\n";
    report() << "shift of " << o.second << " against " << o.first << ": dx " << c.peak_x << ", dy "
             << c.peak_y << " pixels (sub-pixel " << fmt("%.2f", c.sub_x) << ", "
             << fmt("%.2f", c.sub_y) << ")\n";
    report() << "peak strength " << fmt("%.3f", c.strength)
             << (phase ? " (phase correlation, 1 = a perfect translation)\n"
                       : " (Pearson coefficient of the overlap, 1 = identical content)\n");
    print_confidence(confidence, "over the overlap");
    if (!o.no_png) {
        report() << "wrote " << png << "\n";
    }
    return verdict(confidence);
}

std::string dims(const ImageHeader& h) {
    return std::to_string(h.width) + "x" + std::to_string(h.height);
}

// The transform size and the largest image read, from the headers alone:
// a search for a smaller image transforms A whole (at most 4096); a
// translation crops both to the size, and reads images up to twice it.
// A limit set by the user's --size is a usage error, any other bad input.
struct Plan {
    int n = 0;
    bool patch = false;
    ImageLimit limit;
    bool from_option = false;
};

// Any difference in width or height makes it a search for B inside A; a translation needs both to
// be equal.
Plan plan_of(const CorrelateOptions& o, const ImageHeader& ha, const ImageHeader& hb) {
    Plan p;
    p.patch = ha.width != hb.width || ha.height != hb.height;
    // The 2 keeps a 1x1 image from giving a transform of one point.
    const int edge = std::max({ha.width, ha.height, 2});
    p.from_option = o.size != 0;
    if (p.patch) {
        // A must fit whole here. A 3000x2000 image gets 4096; one 5000 wide is also held to 4096,
        // which is then its limit, so check_size refuses it.
        p.n = o.size != 0
                  ? o.size
                  : static_cast<int>(std::min<long long>(next_power_of_two(edge), kMaxSize));
        p.limit.max_edge = p.n;
        p.limit.why = o.size != 0 ? "that --size " + std::to_string(p.n) +
                                        " transforms whole to search in (--size up to 4096)"
                                  : "that a search for a smaller image transforms whole";
    } else {
        // The default stops at 1024, but images up to twice the size are accepted and cropped:
        // 1500x1200 runs at 1024, while 3000x2000 exceeds the limit of 2048 and needs --size 2048
        // or more.
        p.n = o.size != 0 ? o.size
                          : static_cast<int>(std::min<long long>(next_power_of_two(edge), 1024));
        p.limit.max_edge = 2 * p.n;
        p.limit.why =
            std::string(o.size != 0 ? "read with --size " : "read with the default --size ") +
            std::to_string(p.n) + " (twice the size; give a larger --size, up to 4096)";
    }
    return p;
}

void check_size(const std::string& path, const ImageHeader& h, const Plan& p) {
    try {
        check_image_size(path, h, p.limit);
    } catch (const ToolError& e) {
        // The error becomes a usage error only when the user's --size set the limit and the image
        // is within kMaxImageEdge. Otherwise the original is rethrown with its own type.
        if (p.from_option && h.width <= kMaxImageEdge && h.height <= kMaxImageEdge) {
            throw UsageError(e.what());
        }
        throw;
    }
}

// With every pixel alike the variance is zero and a Pearson coefficient is undefined, so such an
// image is refused before any transform.
void refuse_flat(const std::string& path, const GreyImage& image) {
    if (is_flat(image)) {
        throw ToolError(path + ": a flat picture (no texture), nothing to register");
    }
}

// Compares the files and not the names, so a link or another spelling of the path also matches. If
// the comparison fails the answer is no, and the second image is simply read by itself.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Runs the cheap checks first: the options, the output, then the headers, and only then the
// decoding. The board is opened last, so a bad input is reported without waiting for it.
int run_correlate(const CommonOptions& common, const CorrelateOptions& o) {
    // 0 stands for "choose from the images" and skips the check.
    if (o.size != 0) {
        require_size("--size", o.size, kMaxSize);
    }
    const std::string image = o.no_png        ? std::string()
                              : o.png.empty() ? derived_name(o.first, "-correlation.png")
                                              : o.png;
    if (!image.empty()) {
        const OutputTarget target = resolve_output(image);
        if (target.kind == OutputKind::descriptor && target.fd == STDOUT_FILENO) {
            // Done before any report line, because text mixed into the image on standard output
            // would spoil it.
            g_report = &std::cerr;
        }
    }
    check_outputs({o.first, o.second},
                  {{"--png", o.no_png        ? std::string()
                             : o.png.empty() ? derived_name(o.first, "-correlation.png")
                                             : o.png}});
    const ImageHeader ha = read_image_header(o.first);
    const ImageHeader hb = read_image_header(o.second);
    // One side too long is enough: B of 100x300 does not fit in A of 200x200. After this test B is
    // either A's size or fits inside it, which plan_of and the patch search rely on.
    if (hb.width > ha.width || hb.height > ha.height) {
        throw ToolError(o.second + " (" + dims(hb) + ") is larger than " + o.first + " (" +
                        dims(ha) + ") in at least one direction; give the larger image first");
    }
    const Plan plan = plan_of(o, ha, hb);
    // Applies to a search only; two equal images smaller than this still go on to the translation.
    if (plan.patch && (hb.width < kMinPatch || hb.height < kMinPatch)) {
        throw ToolError(o.second + ": " + dims(hb) +
                        " is too small to search for; the second image needs at least " +
                        std::to_string(kMinPatch) + "x" + std::to_string(kMinPatch) + " pixels");
    }
    // Works from the headers, so an oversized image is refused before its pixels are decoded.
    check_size(o.first, ha, plan);
    check_size(o.second, hb, plan);
    // Each file decoded once, also when both names are one file.
    const GreyImage a = read_grey_image(o.first, plan.limit);
    GreyImage b_own;
    if (!same_file(o.first, o.second)) {
        b_own = read_grey_image(o.second, plan.limit);
    }
    // Empty pixels mean the second file was not read because it is the first one, so b then refers
    // to a. Both objects live until this function returns, as the reference needs.
    const GreyImage& b = b_own.pixels.empty() ? a : b_own;
    refuse_flat(o.first, a);
    refuse_flat(o.second, b);
    Board board(common.board);
    // The two paths return the exit status from verdict(), which becomes the command's own.
    return plan.patch ? run_patch(board, common, o, plan.n, a, b)
                      : run_translation(board, common, o, plan.n, a, b);
}

}  // namespace

CommandRun setup_correlate(CLI::App& app, CommonOptions& common) {
    // Held by the returned function as well, since parsing fills these fields only after this
    // function has ended; common is held by reference and must outlive it.
    auto o = std::make_shared<CorrelateOptions>();
    app.add_option("first", o->first, "Image A (PNG or JPEG)")->required();
    app.add_option(
           "second", o->second,
           "Image B (PNG or JPEG): of A's size, A moved by the reported shift; smaller, a part "
           "of A, found at the reported offset")
        ->required();
    // No range check at this point; run_correlate checks a given size before any file is opened.
    app.add_option(
        "-n,--size", o->size,
        "Square size N, a power of two (default: fits the images, at most 1024 for a shift, "
        "4096 for a search; a shift reads images up to 2N, a search A up to N)");
    app.add_option("--png", o->png, "Surface output (default: FIRST-correlation.png)");
    app.add_flag("--no-png", o->no_png, "Write no surface image");
    // The list of names is what lets method_of and run_translation treat every unlisted case as
    // "auto" or phase.
    app.add_option("--method", o->method,
                   "auto: phase correlation for equal sizes, both methods for a smaller B, the "
                   "better verified kept; phase: correlation of the spectra's phases, a sharp "
                   "peak for any texture; plain: the Pearson coefficient of B against A under it")
        ->default_val(o->method)
        ->check(CLI::IsMember({"auto", "phase", "plain"}));
    app.add_flag("--json", o->json, "Print JSON");
    add_board_options(app, common);
    return [&common, o] { return run_correlate(common, *o); };
}

}  // namespace zt
