// LOWMEM.COM PARAGRAPHS PROGRAM [WORD...]: runs PROGRAM with exactly
// PARAGRAPHS (hexadecimal) of free memory, for the tests of the memory plan.
//
// It takes every free block for itself, then gives back PARAGRAPHS at the top
// of the largest one, so that DOS loads the program (its environment copy,
// PSP and image) from that memory alone. Exits with the program's exit code,
// 250 when DOS refuses to load it, 251 when the memory cannot be arranged.
#include "ComProgram.inc"
        .code16
        .text
        .globl start
start:
        KEEP_FOUR_KB

        movw    $0x81, %si
        call    skipBlanks
        xorw    %dx, %dx
nextDigit:
        lodsb
        cmpb    $'0', %al
        jb      digitsDone
        cmpb    $'9', %al
        jbe     decimalDigit
        orb     $0x20, %al
        cmpb    $'a', %al
        jb      digitsDone
        cmpb    $'f', %al
        ja      digitsDone
        subb    $'a' - 10, %al
        jmp     addDigit
decimalDigit:
        subb    $'0', %al
addDigit:
        movb    $4, %cl
        shlw    %cl, %dx
        orb     %al, %dl
        jmp     nextDigit
digitsDone:
        decw    %si
        movw    %dx, wanted
        call    skipBlanks

        // The program's name, then its command tail.
        movw    $programName, %di
        call    copyWord
        call    copyTail

        // Every free block, remembering the largest.
takeAll:
        movw    $0x4800, %ax
        movw    $0xFFFF, %bx
        int     $0x21
        testw   %bx, %bx
        jz      allTaken
        movw    %bx, %cx
        movw    $0x4800, %ax
        int     $0x21
        JUMP_IF c, failed
        cmpw    largestSize, %cx
        jbe     takeAll
        movw    %cx, largestSize
        movw    %ax, largestSegment
        jmp     takeAll
allTaken:
        // Shrinking a block by N + 1 paragraphs frees N: one goes to the
        // new memory control block.
        movw    largestSize, %bx
        subw    wanted, %bx
        JUMP_IF be, failed
        decw    %bx
        JUMP_IF z, failed
        movw    largestSegment, %es
        movw    $0x4A00, %ax
        int     $0x21
        pushw   %ds
        popw    %es
        JUMP_IF c, failed

        EXEC_CHILD
        JUMP_IF c, refused
        movw    $0x4D00, %ax
        int     $0x21
        movb    $0x4C, %ah
        int     $0x21
refused:
        movw    $0x4CFA, %ax
        int     $0x21
failed:
        movw    $0x4CFB, %ax
        int     $0x21

wanted:         .word 0
largestSize:    .word 0
largestSegment: .word 0
        COM_PROGRAM_SHARED
