/*
 * Defines the decoders' shared table union once, in static storage that keeps its contents between
 * members.
 */
#include "decode/TableArea.h"

TableArea tableArea;
