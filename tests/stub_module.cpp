// A stand-in shader module for the host's refusal paths: it answers
// STUB_VERSION (1 unless set), and with STUB_LACKS_<name> defined it lacks
// the export <name>. With STUB_CRASH_SHADE or STUB_CRASH_INIT, Veilmix or
// Veilmix_init writes through a null pointer; with STUB_HANG, Veilmix never
// returns. With STUB_ENDING, Veilmix ends its process as the environment
// variable VEILMIX_STUB_ENDING says: by a signal (SIGBUS, SIGFPE, SIGILL,
// SIGABRT, raised), by exit code 3 ("exit 3"), or with its standard output
// closed and never returning ("closed hang").
#include "host_api.h"
#include "veilmix.h"

#if defined(STUB_CRASH_SHADE) || defined(STUB_CRASH_INIT)
// Null, where the compiler cannot see it, so that the write is made.
static int* volatile nowhere = nullptr;
#endif
#if defined(STUB_HANG) || defined(STUB_ENDING)
static volatile bool forever = true;
#endif
#ifdef STUB_ENDING
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void end_as_asked() {
    const char* ending = std::getenv("VEILMIX_STUB_ENDING");
    if (ending == nullptr) return;
    const struct {
        const char* name;
        int number;
    } signals[] = {{"SIGBUS", SIGBUS}, {"SIGFPE", SIGFPE}, {"SIGILL", SIGILL}, {"SIGABRT", SIGABRT}};
    for (const auto& signal : signals)
        if (std::strcmp(ending, signal.name) == 0) std::raise(signal.number);
    if (std::strcmp(ending, "exit 3") == 0) std::_Exit(3);
    if (std::strcmp(ending, "closed hang") == 0) {
        std::fclose(stdout);
        while (forever) {
        }
    }
}
#endif

#ifndef STUB_VERSION
#define STUB_VERSION 1
#endif

#ifndef STUB_LACKS_Veilmix_version
int32_t VEILMIX_CALL Veilmix_version(void) { return STUB_VERSION; }
#endif
#ifndef STUB_LACKS_Veilmix_init
// As the module: no init per instance is asked for.
void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock* paras, int32_t* request) {
#ifdef STUB_CRASH_INIT
    *nowhere = 1;
#endif
    if (paras == nullptr && request != nullptr) *request = 0;
}
#endif
#ifndef STUB_LACKS_Veilmix_exit
void VEILMIX_CALL Veilmix_exit(void) {}
#endif
#ifndef STUB_LACKS_Veilmix
int32_t VEILMIX_CALL Veilmix(Color*, RenderState*, ParamBlock*) {
#ifdef STUB_CRASH_SHADE
    *nowhere = 1;
#endif
#ifdef STUB_HANG
    while (forever) {
    }
#endif
#ifdef STUB_ENDING
    end_as_asked();
#endif
    return 1;
}
#endif
#ifndef STUB_LACKS_miSetModuleHandle
int32_t VEILMIX_CALL miSetModuleHandle(void*) { return 0; }
#endif
