#include "runctl/MethodTable.h"

#include "decode/Decoders.h"

const MethodEntry METHOD_TABLE[MAX_METHOD + 1] = {
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, decodeStored},
    {{' ', 'e', 'x', 't', 'r', 'a', 'c', 't'}, decodeStored},
    {{' ', 'E', 'x', 't', 'r', 'a', 'c', 't'}, decodeStored},
    {{' ', 'u', 'n', '-', 'P', 'a', 'c', 'k'}, decodePacked},
    {{'u', 'n', 'S', 'q', 'u', 'e', 'e', 'z'}, decodeSqueezed},
    {{'u', 'n', 'c', 'r', 'u', 'n', 'c', 'h'}, decodeFixedCrunched},
    {{'u', 'n', 'C', 'r', 'u', 'n', 'c', 'h'}, decodeFixedCrunched},
    {{'U', 'n', 'c', 'r', 'u', 'n', 'c', 'h'}, refuseFormat7},
    {{'U', 'n', 'C', 'r', 'u', 'n', 'c', 'h'}, decodeCrunched},
    {{'U', 'n', 'S', 'q', 'u', 'a', 's', 'h'}, decodeSquashed},
};
