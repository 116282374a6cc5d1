// What the services (Int21Services.cpp) need of the machine, as functions of
// the compiled code's calling convention: arguments in R12, R13, result in
// R12; R11 to R15 are the caller's to save, R4 to R10 the callee's. The
// register names come from the translation's map (Registers.inc). ES holds
// the output block's segment between calls and is kept by each of them.
#include "Registers.inc"
        .code16
        .arch   i8086
        .text

// The carry flag of the call as the result in R12, 0 or 1; nothing in
// between may change the flags.
.macro CARRY_AS_RESULT
        movw    $0, %ax
        adcb    $0, %al
        movw    %ax, R12
.endm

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
        CARRY_AS_RESULT
        popw    %bx
        popw    %ds
        popw    %es
        popw    %bp
        ret

// bool meldixInt21Short(Int21Registers* registers): AX, BX, CX, DX at
// offsets 0 to 6 in and out, DS the program's segment as always and ES (the
// output block's) kept; returns CF. SS is the program's segment, so BP
// addresses the block.
        .globl meldixInt21Short
meldixInt21Short:
        pushw   %bp
        movw    R12, %bp
        pushw   %bp                     // the block's address, for the results
        movw    (%bp), %ax
        movw    2(%bp), %bx
        movw    4(%bp), %cx
        movw    6(%bp), %dx
        int     $0x21
        // Nothing below changes the flags before CF is taken.
        popw    %bp
        movw    %ax, (%bp)
        movw    %bx, 2(%bp)
        movw    %cx, 4(%bp)
        movw    %dx, 6(%bp)
        CARRY_AS_RESULT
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

// void meldixCopyFromSegment(uint8_t* destination R12, uint16_t segment R13,
// uint16_t offset R14, uint16_t count R15): count bytes of another segment
// into the program's, by REP MOVSB.
        .globl meldixCopyFromSegment
meldixCopyFromSegment:
        pushw   %es
        pushw   %ds
        pushw   R12
        pushw   R13
        pushw   R14
        pushw   R15
        popw    %cx
        popw    %si
        popw    %ax
        popw    %di
        pushw   %ds
        popw    %es
        movw    %ax, %ds
        rep movsb
        popw    %ds
        popw    %es
        ret

// void meldixSetFarSegment(uint16_t segment)
        .globl meldixSetFarSegment
meldixSetFarSegment:
        movw    R12, %ax
        movw    %ax, %es
        ret
