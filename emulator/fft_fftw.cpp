// fft_fftw.cpp - the FFTW engine: plans are made once per size, direction
// and alignment class and reused on any array of the same class.
//
// Measured plans come from wisdom kept in a file (fftw_wisdom.h) when it
// holds the problem; otherwise a board command plans under a time limit, so
// that it never waits long, and that plan is not kept. Full plans are made
// and kept only by fftw_warm_up(), outside any board command.
//
// Large 2-D transforms run on several threads (threads_for()): FFTW's
// threads split the same arithmetic over the rows and columns, so a plan
// gives the same bytes on every run; FFTW keeps plans and wisdom per thread
// count.
#include "fft_engine.h"

namespace vizi::emu {

unsigned threads_for(int rank, std::size_t n, unsigned threads) {
    return rank == 2 && n >= kThreaded2dFrom && threads > 1 ? threads : 1;
}

}  // namespace vizi::emu

#if defined(VIZI_HAVE_FFTW)

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fftw_wisdom.h"

namespace vizi::emu {
namespace {

// The longest a board command spends planning one problem that has no
// wisdom, in seconds (FFTW overshoots by one measurement at most).
constexpr double kCommandPlanSeconds = 0.05;

// The FFTW planner and its wisdom are process-wide and not thread-safe;
// execution is.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

// Starts FFTW's threads once per process, before any plan or wisdom: the
// wisdom of a process with threads names the threaded solvers and is refused
// by a planner without them (and the other way round), so every process of
// this board starts them. False when they cannot be started (then every
// plan has one thread). Called under planner_mutex().
bool threads_started() {
#if defined(VIZI_HAVE_FFTW_THREADS)
    static const bool started = fftwf_init_threads() != 0;
    return started;
#else
    return false;
#endif
}

// Wisdom files imported into this process, each with whether its text was
// taken (held wisdom in FFTW's form), guarded by planner_mutex().
std::map<std::string, bool>& imported() {
    static std::map<std::string, bool> files;
    return files;
}

// FFTW exports its wisdom in hash-table order: one header line, one line
// per entry, a closing line. Sorting the entries makes equal wisdom equal
// text, so that a file is rewritten only when something was added.
std::string canonical(const char* text) {
    std::vector<std::string> lines;
    for (const char* p = text; *p != '\0';) {
        const char* end = std::strchr(p, '\n');
        const std::size_t len = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        lines.emplace_back(p, len);
        p += len + (end != nullptr ? 1 : 0);
    }
    if (lines.size() > 2) {
        std::sort(lines.begin() + 1, lines.end() - 1);
    }
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// Hands the wisdom text of path to FFTW once it has the form FFTW writes:
// FFTW refuses text it cannot parse and keeps what it had, but aborts the
// process on some it can (a flags field wider than it keeps). Other text is
// ignored and said so, once a process for each file.
bool import_text(const std::string& text, const std::string& path) {
    if (wisdom_text_valid(text)) {
        fftwf_import_wisdom_from_string(text.c_str());
        return true;
    }
    static std::set<std::string> reported;  // guarded by planner_mutex()
    if (reported.insert(path).second) {
        std::fprintf(stderr,
                     "vizi32 emulator: wisdom file %s does not hold wisdom as FFTW writes it; "
                     "ignored (vizi_emu_warm_up replaces it)\n",
                     path.c_str());
    }
    return false;
}

// Whether path holds wisdom that this process has taken.
bool import_file(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const auto [it, first] = imported().emplace(path, false);
    if (first) {
        const auto text = read_wisdom(path);
        it->second = text && import_text(*text, path);
    }
    return it->second;
}

// A plan with threads threads (the planner's thread count is global: it is
// set for this plan only). Called under planner_mutex().
fftwf_plan make_plan(int rank, std::size_t n, Direction dir, fftwf_complex* data, unsigned flags,
                     unsigned threads) {
    const int sign = dir == Direction::forward ? FFTW_FORWARD : FFTW_BACKWARD;
    const int edge = static_cast<int>(n);
    const bool threaded = threads > 1 && threads_started();
    if (threaded) {
        fftwf_plan_with_nthreads(static_cast<int>(threads));
    }
    fftwf_plan p = rank == 1 ? fftwf_plan_dft_1d(edge, data, data, sign, flags)
                             : fftwf_plan_dft_2d(edge, edge, data, data, sign, flags);
    if (threaded) {
        fftwf_plan_with_nthreads(1);
    }
    return p;
}

// A measured in-place plan on a scratch array (measuring overwrites the
// array); from wisdom only when only_wisdom, else under limit seconds
// (negative: none). nullptr when that gives no plan.
fftwf_plan measured_plan(int rank, std::size_t n, Direction dir, bool only_wisdom, double limit,
                         unsigned threads) {
    const std::size_t count = rank == 1 ? n : n * n;
    fftwf_complex* scratch = fftwf_alloc_complex(count);
    if (scratch == nullptr) {
        return nullptr;
    }
    fftwf_plan p = nullptr;
    if (only_wisdom) {
        p = make_plan(rank, n, dir, scratch, FFTW_MEASURE | FFTW_WISDOM_ONLY, threads);
    } else {
        fftwf_set_timelimit(limit);
        p = make_plan(rank, n, dir, scratch, FFTW_MEASURE, threads);
        fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
    }
    fftwf_free(scratch);
    return p;
}

class FftwEngine final : public FftEngine {
  public:
    FftwEngine(PlanRigour rigour, std::string wisdom, unsigned threads)
        : rigour_(rigour), wisdom_(std::move(wisdom)), threads_(threads) {}

    ~FftwEngine() override {
        std::lock_guard lock(planner_mutex());
        for (auto& [key, plan] : plans_) {
            fftwf_destroy_plan(plan);
        }
    }

    FftwEngine(const FftwEngine&) = delete;
    FftwEngine& operator=(const FftwEngine&) = delete;

    void transform(float* data, std::size_t n, Direction dir) override {
        auto* c = reinterpret_cast<fftwf_complex*>(data);
        fftwf_execute_dft(plan(c, 1, n, dir), c, c);
    }

    void transform_2d(float* data, std::size_t n, Direction dir) override {
        auto* c = reinterpret_cast<fftwf_complex*>(data);
        fftwf_execute_dft(plan(c, 2, n, dir), c, c);
    }

  private:
    using Key = std::tuple<int, std::size_t, Direction, bool>;

    fftwf_plan plan(fftwf_complex* data, int rank, std::size_t n, Direction dir) {
        // Board areas are 64-byte aligned; anything else gets an unaligned plan.
        const bool aligned = reinterpret_cast<std::uintptr_t>(data) % 64 == 0;
        const Key key{rank, n, dir, aligned};
        auto it = plans_.find(key);
        if (it != plans_.end()) {
            return it->second;
        }
        std::lock_guard lock(planner_mutex());
        threads_started();
        const unsigned threads = threads_for(rank, n, threads_);
        fftwf_plan p = nullptr;
        if (rigour_ == PlanRigour::measure && aligned) {
            import_file(wisdom_);
            p = measured_plan(rank, n, dir, true, 0, threads);
            if (p == nullptr) {
                p = measured_plan(rank, n, dir, false, kCommandPlanSeconds, threads);
            }
        }
        if (p == nullptr) {
            p = make_plan(rank, n, dir, data, FFTW_ESTIMATE | (aligned ? 0u : FFTW_UNALIGNED),
                          threads);
        }
        plans_.emplace(key, p);
        return p;
    }

    PlanRigour rigour_;
    std::string wisdom_;
    unsigned threads_;
    std::map<Key, fftwf_plan> plans_;
};

}  // namespace

bool fftw_available() {
    return true;
}

std::unique_ptr<FftEngine> make_fftw_engine(PlanRigour rigour, std::string wisdom,
                                            unsigned threads) {
    return std::make_unique<FftwEngine>(rigour, std::move(wisdom), threads);
}

WarmUp fftw_warm_up(const std::string& wisdom, int rank, const unsigned* sizes, int count,
                    unsigned threads) {
    if (wisdom.empty()) {
        return WarmUp::not_kept;
    }
    std::lock_guard lock(planner_mutex());
    threads_started();
    // Nothing to do when the file gave every full plan already: the usual
    // case of a program that checks its sizes at start (a time-limited plan
    // does not answer a lookup without limit). Not after a warm-up of this
    // process could not write the file: its plans are in memory only.
    // Nor when the file itself holds no wisdom FFTW takes: the plans may be
    // in memory from another file, and this one is to be replaced.
    static bool unkept = false;  // guarded by planner_mutex()
    bool known = import_file(wisdom) && !unkept;
    for (int i = 0; known && i < count; ++i) {
        for (const Direction dir : {Direction::forward, Direction::inverse}) {
            fftwf_plan p =
                measured_plan(rank, sizes[i], dir, true, 0, threads_for(rank, sizes[i], threads));
            known = known && p != nullptr;
            if (p != nullptr) {
                fftwf_destroy_plan(p);
            }
        }
    }
    if (known) {
        return WarmUp::kept;
    }
    // Only full plans are kept: what this process learnt under a time limit
    // is forgotten (its plans stay valid), the file's wisdom comes back in.
    fftwf_forget_wisdom();
    imported().clear();
    import_file(wisdom);
    for (int i = 0; i < count; ++i) {
        for (const Direction dir : {Direction::forward, Direction::inverse}) {
            fftwf_plan p = measured_plan(rank, sizes[i], dir, false, FFTW_NO_TIMELIMIT,
                                         threads_for(rank, sizes[i], threads));
            if (p == nullptr) {
                return WarmUp::failed;
            }
            fftwf_destroy_plan(p);
        }
    }
    const bool kept = update_wisdom(wisdom, [&wisdom](const std::optional<std::string>& current) {
        // What another process has kept since this one read the file.
        if (current) {
            import_text(*current, wisdom);
        }
        char* text = fftwf_export_wisdom_to_string();
        std::string out = text != nullptr ? canonical(text) : std::string();
        std::free(text);
        return out;
    });
    unkept = !kept;
    return kept ? WarmUp::kept : WarmUp::not_kept;
}

}  // namespace vizi::emu

#else

namespace vizi::emu {

bool fftw_available() {
    return false;
}

std::unique_ptr<FftEngine> make_fftw_engine(PlanRigour, std::string, unsigned) {
    return nullptr;
}

WarmUp fftw_warm_up(const std::string&, int, const unsigned*, int, unsigned) {
    return WarmUp::no_planner;
}

}  // namespace vizi::emu

#endif
