// The first instructions of MELDIX86.EXE, and the words the finishing step
// writes into the image. Only instructions of the 8086: this program runs on
// every x86, so it has no processor check.
//
// DOS enters with DS = ES = the PSP and SS:SP from the MZ header. The data
// segment follows the code at a fixed number of paragraphs, so the header
// needs no relocations.
#include "platform/dos16/ImageWords.inc"
#include "Registers.inc"
        .code16
        .arch   i8086

        .section .text.entry, "ax", @progbits
        .globl meldixEntry
meldixEntry:
        movw    %ds, %dx
        movw    %cs, %ax
        movw    %ax, %bx
        addw    $meldixCodeParagraphs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        // Some early 8088s let an interrupt in between the two moves.
        cli
        movw    %ax, %ss
        movw    $meldixStackTop, %sp
        sti
        CLEAR_ZEROED_STORAGE
        movw    %ds, meldixDataSegment
        movw    %bx, meldixCodeSegment
        // meldixMain returns the exit code in CL (R12 of the translated
        // code), at the end of the run, wherever the run ended.
        .ifnc R12, %cx
        .error "meldixMain's exit code is taken from CL, where the translation's map no longer puts R12"
        .endif
        call    _Z10meldixMainv
        movb    %cl, %al
        movb    $0x4C, %ah
        int     $0x21

        .bss
        .globl meldixPspSegment, meldixDataSegment, meldixCodeSegment
        .p2align 1
meldixPspSegment:
        .zero   2
meldixDataSegment:
        .zero   2
meldixCodeSegment:
        .zero   2

