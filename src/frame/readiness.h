// frame/, the entry points' guard: whether the library may touch the board.
//
// Nothing is ready until a ZOBAR_Libinit returns 0; a size is ready once a
// ZOBAR_Fftinit has returned 0 after the last successful ZOBAR_Libinit. A
// failing ZOBAR_Libinit, or a board that stopped answering, leaves nothing
// ready. Every export states what it needs (frame/exports.cpp) and is refused
// with 1, before any driver call, when that is not there.
#pragma once

namespace zadador {

// What an export needs; ZOBAR_Libinit and the vestigial exports need nothing
// and are not guarded.
enum class Need {
    kStarted,  // the board program runs: commands, scalars, ZOBAR_Fftinit
    kSized,    // and N and the data areas are known
};

bool Satisfies(Need need);

void MarkStarted();    // a successful ZOBAR_Libinit; no size yet
void MarkSized();      // a successful ZOBAR_Fftinit
void MarkUnsized();    // ZOBAR_Fftinit has started to change the size
void LoseReadiness();  // a failing ZOBAR_Libinit, or a board that stopped answering

}  // namespace zadador
