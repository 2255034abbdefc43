// veilmix-render: a small host that renders the built-in scene through the
// Veilmix shader, seen through a pane that carries the shader.
#include <CLI/CLI.hpp>
#include <ImfThreading.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "check.h"
#include "host.h"
#include "module_loader.h"
#include "options.h"
#include "output_file.h"
#include "render.h"
#include "sheet.h"
#include "system.h"

namespace {

constexpr const char* program = "veilmix-render";

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 2;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "exr", "png", or empty for another suffix; in any case.
std::string kind_of(const std::string& path) {
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".exr" ? "exr" : tail == ".png" ? "png" : "";
}

// Before any work: the suffix, and whether the file can be written there.
std::string check_output(const std::string& option, const std::string& path) {
    if (path == "null") return "";
    if (kind_of(path).empty())
        return option + ": '" + path + "' must end in .exr or .png, or be null";
    if (render::utf8(render::fs_path(path).filename()).size() == 4)
        return option + ": '" + path + "' has no name before its suffix";
    if (std::string error = render::check_writable(path); !error.empty())
        return "cannot write " + path + ": " + error;
    return "";
}

std::string write_picture(const std::string& path, const render::Frame& frame) {
    if (path == "null") return "";
    bool exr = kind_of(path) == "exr";
    std::string error = render::write_file(path, [&](std::FILE* file) {
        return exr ? render::write_exr(file, frame.picture)
                   : render::write_png(file, frame.picture);
    });
    return error.empty() ? "" : "cannot write " + path + ": " + error;
}

std::string write_ids(const std::string& path, const render::Frame& frame) {
    if (path == "null") return "";
    int w = frame.picture.width, h = frame.picture.height;
    bool exr = kind_of(path) == "exr";
    std::string error = render::write_file(path, [&](std::FILE* file) {
        return exr ? render::write_id_exr(file, w, h, frame.ids)
                   : render::write_id_png(file, w, h, frame.ids);
    });
    return error.empty() ? "" : "cannot write " + path + ": " + error;
}

// A parameter's value for the sheet's caption: its texture when linked, else
// its channels, or one number when all four are the same.
std::string describe(const Color& c, const std::string& texture) {
    if (!texture.empty()) return texture;
    char text[96];
    if (c.r == c.g && c.r == c.b && c.r == c.a)
        std::snprintf(text, sizeof text, "%g", c.r);
    else
        std::snprintf(text, sizeof text, "%g, %g, %g, %g", c.r, c.g, c.b, c.a);
    return text;
}

constexpr int max_threads = 1024;

// The checker's host functions in place of the render's, while it runs.
void serve_checker(mi_trace_continue_fn trace, mi_phen_eval_fn eval) {
    static render::HostFunctions functions{};
    if (trace == nullptr) return render::serve_host_calls(nullptr);
    functions = {trace, eval};
    render::serve_host_calls(&functions);
}

// The command line as read, before it is checked.
struct Settings {
    std::string shader, mode, stack, color = "1,0.45,0.1,1", weight = "0.6", size = "320x240";
    std::string output, ids, color_texture, weight_texture;
    int threads = 0, iters = 1, samples = 1;
    bool stats = false, quiet = false, no_pane = false, check = false;
    bool stack_given = false, samples_given = false;
    std::string beside_check;  // an option given with --check that it does not take
    std::string check_only;    // an option of --check's given without it
    check::Options check_options;
};

// The contact sheet, each tile named by its mode and captioned with C and W.
// Without the font it is the same sheet without text, and one line says why.
render::Frame labelled_sheet(const std::vector<render::Frame>& frames,
                             const render::ShaderSetup& setup, const Settings& s) {
    std::vector<std::string> labels;
    for (int m = 0; m < VEILMIX_MODE_COUNT; ++m) {
        std::string name = render::mode_names[m];
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        labels.push_back(std::to_string(m) + " " + name);
    }
    std::string caption = "C = " + describe(setup.paras.color, s.color_texture) +
                          "      W = " + describe(setup.paras.weight, s.weight_texture);
    render::Font font;
    if (std::string error = font.open(render::font_path()); !error.empty())
        std::fprintf(stderr, "%s: the sheet has no labels: %s\n", program, error.c_str());
    return render::contact_sheet(frames, 3, labels, caption, font);
}

// A line for a person where the parser's own would be terse: an option
// given more than once, or one whose value is missing at the end of the
// line. Empty for any other failure.
std::string explain_mismatch(const CLI::App& app, int argc, char** argv) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_expected_min() < 1 || option->count() < 2) continue;
        std::string values;
        for (const std::string& value : option->results())
            values += (values.empty() ? "'" : ", '") + value + "'";
        return option->get_name() + ": given " + std::to_string(option->count()) + " times (" +
               values + "); give it once";
    }
    if (argc > 1)
        for (const CLI::Option* option : app.get_options())
            if (option->get_expected_min() > 0 && option->check_name(argv[argc - 1]))
                return option->get_name() + ": no value follows it";
    return "";
}

// Reads the command line into `s`. Returns an exit status when the run ends
// here: help, the version, or a line the parser refuses.
std::optional<int> read_command_line(int argc, char** argv, Settings& s) {
    // Integers in decimal only, as --mode and --stack read them: the
    // parser's own conversion would also take 0x4 as 4.
    const CLI::Validator decimal(render::check_decimal, "");
    CLI::App app{
        "Renders a built-in scene through the Veilmix shader, which a pane in front of the "
        "camera carries, or several panes one behind another. Without --mode or --stack (and "
        "with the pane), renders a contact sheet of the six modes.",
        program};
    app.add_option("--shader", s.shader, "Shader module (default: the one beside this program, else the one in ../lib/ from it)");
    CLI::Option* mode = app.add_option(
        "--mode", s.mode, "mix, add, multiply, difference, minimum, maximum, or any integer");
    CLI::Option* stack =
        app.add_option("--stack", s.stack,
                       "Panes one behind another, front to back: up to 8 modes as --mode takes "
                       "them, separated by commas")
            ->excludes(mode);
    CLI::Option* samples =
        app.add_option("--samples", s.samples,
                       "N: NxN samples per pixel, 1 to 16 (default 1, 4 for the contact sheet)")
            ->check(decimal);
    CLI::Option* color = app.add_option("--color", s.color, "C as R,G,B,A")->capture_default_str();
    CLI::Option* weight =
        app.add_option("--weight", s.weight, "W as R,G,B,A, or one value for all four")
            ->capture_default_str();
    CLI::Option* color_texture_option =
        app.add_option("--color-texture", s.color_texture,
                       "Link color: checker[:N], ramp[:N], noise[:N], or a .png/.exr");
    CLI::Option* weight_texture_option =
        app.add_option("--weight-texture", s.weight_texture,
                       "Link weight, as --color-texture; a file named by both is read once");
    app.add_option("--size", s.size, "WxH of the picture, or of each tile of the sheet")
        ->capture_default_str();
    app.add_option("-t,--threads", s.threads,
                   "Worker threads, 0 for all cores, at most " + std::to_string(max_threads))
        ->check(decimal)
        ->capture_default_str();
    app.add_option("-o", s.output,
                   "Output: .exr (float RGBA; its alpha is the scene's own, for the shader to "
                   "combine, not coverage: do not composite it as premultiplied), .png (sRGB "
                   "preview) or null (default: veilmix-modes.png for the contact sheet, "
                   "veilmix.png for one picture)");
    app.add_option("--id", s.ids,
                   "Object-id output (.exr or .png): what each traced pixel's ray hit");
    app.add_option("--iters", s.iters, "Render N times (for timing)")
        ->check(decimal)
        ->capture_default_str();
    // Nothing is read for a pane that is not there.
    app.add_flag("--no-pane", s.no_pane, "Render the scene alone, without the pane")
        ->excludes(mode)
        ->excludes(stack)
        ->excludes(color)
        ->excludes(weight)
        ->excludes(color_texture_option)
        ->excludes(weight_texture_option);
    app.add_flag("--stats", s.stats,
                 "Print counts of shading calls, traces and evaluations, and timing");
    app.add_flag("--quiet", s.quiet, "No progress bar, no messages but errors and warnings");
    CLI::Option* check = app.add_flag(
        "--check", s.check,
        "Check the shader module where it is installed, and exit: 0 when every check passes, "
        "else 1");
    check::Options& c = s.check_options;
    const std::string with_check = "With --check: ";
    CLI::Option* json =
        app.add_flag("--json", c.json, with_check + "one JSON document on stdout, not lines");
    CLI::Option* list = app.add_flag("--list", c.list, with_check + "name the groups and their checks, run nothing");
    CLI::Option* only = app.add_option("--only", c.only, with_check + "run the group GROUP alone");
    char default_timeout[32];
    std::snprintf(default_timeout, sizeof default_timeout, "%g", check::default_timeout);
    CLI::Option* timeout =
        app.add_option("--timeout", c.timeout,
                       with_check + "end a group that runs longer than SECONDS (default " +
                           default_timeout + ")");
    CLI::Option* in_process = app.add_flag(
        "--in-process", c.in_process, with_check + "every group in this process, for a debugger");
    // The child process that runs one group: not for people.
    CLI::Option* group = app.add_option("--check-group", c.child_group)->group("");
    const std::vector<const CLI::Option*> check_options{json, list, only, timeout, in_process,
                                                        group};
    app.set_version_flag("--version", std::string(program) + " " VEILMIX_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ArgumentMismatch& e) {
        std::string line = explain_mismatch(app, argc, argv);
        return fail(line.empty() ? e.what() : line);
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    }
    // An empty value is refused, never taken for a value not given.
    for (auto [name, value] : {std::pair{"--shader", &s.shader},
                               {"--mode", &s.mode},
                               {"-o", &s.output},
                               {"--id", &s.ids},
                               {"--color-texture", &s.color_texture},
                               {"--weight-texture", &s.weight_texture}})
        if (app.count(name) > 0 && value->empty()) return fail(std::string(name) + ": is empty");
    s.stack_given = stack->count() > 0;
    s.samples_given = samples->count() > 0;
    auto of_check = [&](const CLI::Option* option) {
        return std::find(check_options.begin(), check_options.end(), option) != check_options.end();
    };
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() == 0) continue;
        if (s.beside_check.empty() && option != check && option->get_name() != "--shader" &&
            !of_check(option))
            s.beside_check = option->get_name();
        if (s.check_only.empty() && of_check(option)) s.check_only = option->get_name();
    }
    if (!s.check && !s.check_only.empty()) return fail(s.check_only + ": only with --check");
    if (timeout->count() > 0 && !(c.timeout > 0.0))
        return fail("--timeout: must be more than 0 seconds");
    if (only->count() > 0 && c.only.empty()) return fail("--only: is empty");
    return std::nullopt;
}

// What a checked command line asks for: the pictures to render, with the
// textures their panes read, and where they go.
struct Plan {
    bool sheet = false;
    std::vector<render::RenderJob> jobs;
    render::ShaderSetup setup{};  // the panes' shader but for its mode
    render::Texture color_texture, weight_texture;
    int texture_files = 0;  // read, for --stats
    render::RenderOptions options;
    std::string output, ids;  // "null" for none
};

// Checks every value of `s` and reads the textures, before the module is
// loaded, into `plan`. Returns an empty string, or why the line is refused.
std::string check_settings(const Settings& s, Plan& plan) {
    plan.sheet = s.mode.empty() && !s.stack_given && !s.no_pane;
    render::RenderJob job;
    render::ShaderSetup& setup = plan.setup;
    std::vector<CombineMode> modes{0};
    std::string error;
    if (!s.mode.empty() && !(error = render::parse_mode(s.mode, modes[0])).empty()) return error;
    if (s.stack_given && !(error = render::parse_stack(s.stack, modes)).empty()) return error;
    if (!(error = render::parse_color(s.color, false, setup.paras.color)).empty())
        return "--color: " + error;
    if (!(error = render::parse_color(s.weight, true, setup.paras.weight)).empty())
        return "--weight: " + error;
    if (!(error = render::parse_size(s.size, job.width, job.height)).empty()) return error;
    if (s.samples < 1 || s.samples > 16) return "--samples: must be from 1 to 16";
    job.samples = (plan.sheet && !s.samples_given) ? 4 : s.samples;
    if (s.threads < 0) return "--threads: must be 0 or more";
    if (s.threads > max_threads) return "--threads: must be at most " + std::to_string(max_threads);
    if (s.iters < 1) return "--iters: must be 1 or more";
    plan.output = s.output.empty() ? (plan.sheet ? "veilmix-modes.png" : "veilmix.png") : s.output;
    plan.ids = s.ids.empty() ? "null" : s.ids;
    if (!(error = check_output("-o", plan.output)).empty()) return error;
    if (!s.ids.empty() && !(error = check_output("--id", s.ids)).empty()) return error;
    if (!s.ids.empty() && s.ids != "null" && plan.output != "null" &&
        render::same_file(plan.output, s.ids))
        return "--id: '" + s.ids + "' is the file of -o too";

    if (!s.color_texture.empty()) {
        if (!(error = render::load_texture(s.color_texture, plan.color_texture)).empty())
            return "--color-texture: " + error;
        setup.color_texture = &plan.color_texture;
        if (plan.color_texture.kind == render::Texture::image) ++plan.texture_files;
    }
    if (!s.weight_texture.empty()) {
        // One file named by both, however spelled, is read once.
        if (setup.color_texture != nullptr &&
            render::same_texture_file(s.color_texture, s.weight_texture))
            setup.weight_texture = &plan.color_texture;
        else if (!(error = render::load_texture(s.weight_texture, plan.weight_texture)).empty())
            return "--weight-texture: " + error;
        else
            setup.weight_texture = &plan.weight_texture;
        if (setup.weight_texture == &plan.weight_texture &&
            plan.weight_texture.kind == render::Texture::image)
            ++plan.texture_files;
    }

    // Each pane has a shader of its own, differing only in its mode; the
    // sheet has a picture of one pane for each mode.
    auto panes_of = [&](const std::vector<CombineMode>& of) {
        std::vector<render::ShaderSetup> panes(of.size(), setup);
        for (size_t i = 0; i < of.size(); ++i)
            panes[i].paras.mode = of[i];
        return panes;
    };
    if (plan.sheet) {
        for (CombineMode m = 0; m < VEILMIX_MODE_COUNT; ++m) {
            plan.jobs.push_back(job);
            plan.jobs.back().panes = panes_of({m});
        }
    } else {
        plan.jobs.push_back(job);
        if (!s.no_pane) plan.jobs.back().panes = panes_of(modes);
    }
    plan.options.threads = s.threads > 0
                               ? s.threads
                               : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return "";
}

// What rendering gave: the pictures of the last of the renders, the calls
// they made and the time they took.
struct Rendered {
    std::vector<render::Frame> frames;
    render::CallCounts counts;
    double seconds = 0.0;
};

// Renders the plan `iters` times with the loaded module, which is
// initialised before the first shading call, and shut down and unloaded
// after the last, whatever happens. Returns an empty string, or why the
// render failed.
std::string render_plan(const render::ShaderModule& loaded, const Plan& plan, int iters,
                        Rendered& rendered) {
    auto out_of_memory = [&plan] {
        const render::RenderJob& job = plan.jobs.front();
        return std::string("not enough memory for ") + (plan.sheet ? "six pictures of " : "") +
               std::to_string(job.width) + " x " + std::to_string(job.height) + " pixels";
    };
    try {
        render::ShaderSession session(loaded);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iters; ++i)
            rendered.frames = render::render_jobs(session.module(), plan.jobs, plan.options,
                                                  rendered.counts);
        if (plan.options.progress != nullptr) plan.options.progress->finish();
        rendered.seconds = since(start);
    } catch (const std::system_error& e) {
        return "--threads: cannot start " + std::to_string(plan.options.threads) +
               " worker threads: " + e.code().message();
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    } catch (const std::length_error&) {
        // A 32-bit program cannot even ask for pictures larger than its
        // address space: memory is short all the same.
        return out_of_memory();
    }
    return "";
}

// Writes the picture, and the ids when asked for. Returns an empty string,
// or what failed.
std::string write_outputs(const Plan& plan, const render::Frame& frame) {
    if (kind_of(plan.output) == "exr" || kind_of(plan.ids) == "exr") {
        try {
            Imf::setGlobalThreadCount(plan.options.threads);  // OpenEXR compresses on these
        } catch (const std::exception& e) {
            return "--threads: cannot start " + std::to_string(plan.options.threads) +
                   " threads to write EXR: " + e.what();
        }
    }
    if (std::string error = write_picture(plan.output, frame); !error.empty()) return error;
    return write_ids(plan.ids, frame);
}

// The lines on stdout after a run: the files written, and with --stats the
// counts and times.
void report(const Settings& s, const Plan& plan, const Rendered& rendered, double write_seconds) {
    if (!s.quiet && plan.output != "null") std::printf("wrote %s\n", plan.output.c_str());
    if (!s.quiet && plan.ids != "null") std::printf("wrote %s\n", plan.ids.c_str());
    if (!s.stats) return;
    const render::RenderJob& job = plan.jobs.front();
    uint64_t pixels =
        static_cast<uint64_t>(job.width) * job.height * plan.jobs.size() * s.iters;
    const render::CallCounts& counts = rendered.counts;
    double seconds = rendered.seconds;
    std::printf("pixels: %llu\nshading calls: %llu\ntraces: %llu\nparameter evaluations: %llu\n"
                "texture files read: %d\n"
                "render time: %.3f s\nwrite time: %.3f s\nshading calls per second: %.0f\n",
                static_cast<unsigned long long>(pixels),
                static_cast<unsigned long long>(counts.calls),
                static_cast<unsigned long long>(counts.traces),
                static_cast<unsigned long long>(counts.evals), plan.texture_files, seconds,
                write_seconds,
                seconds > 0.0 ? counts.calls / seconds : 0.0);
}

// Runs the command line; `picture` gets the full path of the picture
// written, if one was.
int run(int argc, char** argv, std::string& picture) {
    Settings s;
    if (std::optional<int> status = read_command_line(argc, argv, s)) return *status;
    std::string shader =
        s.shader.empty() ? render::default_module_path() : render::module_file(s.shader);
    if (shader.empty()) return fail("cannot find the folder of this program: give --shader");
    if (s.check) {
        if (!s.beside_check.empty())
            return fail("--check takes no option but --shader and its own, not " +
                        s.beside_check);
        s.check_options.module = shader;
        return check::run(s.check_options, serve_checker);
    }

    Plan plan;
    if (std::string error = check_settings(s, plan); !error.empty()) return fail(error);
    render::ShaderModule module;
    if (std::string error = render::load_module(shader, module); !error.empty())
        return fail(error);
    render::Progress progress(!s.quiet, s.iters);
    plan.options.progress = &progress;
    Rendered rendered;
    if (std::string error = render_plan(module, plan, s.iters, rendered); !error.empty())
        return fail(error);

    render::Frame frame = plan.sheet ? labelled_sheet(rendered.frames, plan.setup, s)
                                     : std::move(rendered.frames.front());
    auto writing = std::chrono::steady_clock::now();
    if (std::string error = write_outputs(plan, frame); !error.empty()) return fail(error);
    if (plan.output != "null") {
        std::error_code error;
        std::filesystem::path full = std::filesystem::absolute(render::fs_path(plan.output), error);
        picture = render::utf8(error ? render::fs_path(plan.output) : full);
    }
    report(s, plan, rendered, since(writing));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string picture;
    int status;
    try {
        std::vector<std::string> arguments = render::program_arguments(argc, argv);
        std::vector<char*> words;
        for (std::string& a : arguments)
            words.push_back(a.data());
        words.push_back(nullptr);
        status = run(static_cast<int>(arguments.size()), words.data(), picture);
    } catch (const std::bad_alloc&) {
        status = fail("not enough memory");
    } catch (const std::exception& e) {
        status = fail(e.what());
    }
    // Started from Explorer, the program's window would close at once: it
    // stays until a key is pressed, with where the picture went.
    if (render::console_is_own()) {
        if (!picture.empty()) std::printf("The picture was written to %s\n", picture.c_str());
        std::printf("Press a key to close this window.\n");
        std::fflush(stdout);
        render::wait_for_key();
    }
    return status;
}
