// What the services (Int21Services.cpp) need of the machine, as functions of
// the compiled code's calling convention: arguments in R12, R13, result in
// R12; R11 to R15 are the caller's to save, R4 to R10 the callee's. The
// register names come from the translation's map (Registers.inc). ES holds
// the output block's segment between calls and is kept by each of them.
#include "Registers.inc"
        .code16
        .arch   i8086
        .text

// bool meldixInt21(DosRegisters* registers): AX, BX, CX, DX, SI, DI, DS, ES
// at offsets 0 to 14 in; AX to DI out; returns CF.
        .globl meldixInt21
meldixInt21:
        pushw   %bp
        pushw   %es
        pushw   %ds
        movw    R12, %bx
        pushw   %bx                     // the block's address, for the results
        pushw   12(%bx)                 // DS for the call
        movw    14(%bx), %ax
        movw    %ax, %es
        movw    (%bx), %ax
        movw    4(%bx), %cx
        movw    6(%bx), %dx
        movw    8(%bx), %si
        movw    10(%bx), %di
        movw    2(%bx), %bx
        popw    %ds
        int     $0x21
        // Nothing below changes the flags before CF is taken.
        movw    %sp, %bp
        pushw   %bx
        movw    (%bp), %bx              // SS is the program's segment
        movw    2(%bp), %ds
        movw    %ax, (%bx)
        popw    2(%bx)
        movw    %cx, 4(%bx)
        movw    %dx, 6(%bx)
        movw    %si, 8(%bx)
        movw    %di, 10(%bx)
        movw    $0, %ax
        adcb    $0, %al
        movw    %ax, R12
        popw    %bx
        popw    %ds
        popw    %es
        popw    %bp
        ret

// uint8_t meldixPeekByte(uint16_t segment, uint16_t offset)
        .globl meldixPeekByte
meldixPeekByte:
        pushw   %ds
        movw    R13, %bx
        movw    R12, %ax
        movw    %ax, %ds
        movb    (%bx), %al
        popw    %ds
        movb    $0, %ah
        movw    %ax, R12
        ret

// void meldixSetFarSegment(uint16_t segment)
        .globl meldixSetFarSegment
meldixSetFarSegment:
        movw    R12, %ax
        movw    %ax, %es
        ret
