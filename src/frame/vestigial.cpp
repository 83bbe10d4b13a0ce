// frame/, the entry points: the exports of the table that take no part in
// the library's work.
#include "zadador/zadador.h"

extern "C" {
int zEZOVIVE = 0;
int ZADADOR_CALL voDUZADAZ(void) {
    return 42;
}
}

VEDEVOVI::VEDEVOVI() = default;
VEDEVOVI& VEDEVOVI::operator=(const VEDEVOVI&) {
    return *this;
}
