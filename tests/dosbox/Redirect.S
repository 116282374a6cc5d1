// REDIRECT.COM FILE PROGRAM [WORD...]: runs PROGRAM (a full path, with its
// extension) with its standard output going to FILE, as the shell's `>`
// does, for the tests in DOSBox and DOSBox-X. DOSBox-X now and then crashes
// when a program ends whose handle 1 is a file it inherited: closing that
// handle on 4Ch is where it fails. So while PROGRAM runs, INT 21h goes
// through a hook that closes handles 1 and 0 with 3Eh before any 4Ch. Exits with
// the program's exit code, 250 when DOS refuses to load it, 251 when FILE
// cannot be made.
#include "ComProgram.inc"
        .code16
        .text
        .globl start
start:
        KEEP_FOUR_KB

        movw    $0x81, %si
        call    skipBlanks
        movw    $outputName, %di
        call    copyWord
        call    skipBlanks
        movw    $programName, %di
        call    copyWord
        call    copyTail

        // Handle 1 becomes FILE; the old one is kept to be put back.
        movw    $0x3C00, %ax
        xorw    %cx, %cx
        movw    $outputName, %dx
        int     $0x21
        JUMP_IF c, failed
        movw    %ax, outputHandle
        movw    $0x4500, %ax
        movw    $1, %bx
        int     $0x21
        JUMP_IF c, failed
        movw    %ax, savedHandle
        movw    $0x4600, %ax
        movw    outputHandle, %bx
        movw    $1, %cx
        int     $0x21
        JUMP_IF c, failed
        movb    $0x3E, %ah
        movw    outputHandle, %bx
        int     $0x21

        // Every program that ends while the hook is in closes its handle 1 first.
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, oldVector
        movw    %es, oldVector + 2
        pushw   %ds
        popw    %es
        movw    $0x2521, %ax
        movw    $closeOnExit, %dx
        int     $0x21

        EXEC_CHILD
        pushf
        pushw   %ds
        movw    $0x2521, %ax
        ldsw    oldVector, %dx
        int     $0x21
        popw    %ds
        popf
        movb    $0xFA, exitCode
        jc      restore
        movw    $0x4D00, %ax
        int     $0x21
        movb    %al, exitCode
restore:
        movw    $0x4600, %ax
        movw    savedHandle, %bx
        movw    $1, %cx
        int     $0x21
        movb    $0x3E, %ah
        movw    savedHandle, %bx
        int     $0x21
        movb    $0x4C, %ah
        movb    exitCode, %al
        int     $0x21
failed:
        movw    $0x4CFB, %ax
        int     $0x21

// INT 21h while the program runs: on 4Ch, handles 1 and 0 (which the shell's
// `<` may have made a file) are closed by function 3Eh before DOS ends the
// program, so that DOS finds them closed.
closeOnExit:
        cmpb    $0x4C, %ah
        jne     2f
        pushw   %ax
        pushw   %bx
        movw    $1, %bx
1:      movw    $0x3E00, %ax
        pushf
        lcallw  *%cs:oldVector
        decw    %bx
        jns     1b
        popw    %bx
        popw    %ax
2:      ljmpw   *%cs:oldVector

exitCode:       .byte 0
oldVector:      .word 0, 0
outputHandle:   .word 0
savedHandle:    .word 0
outputName:     .space 80

        COM_PROGRAM_SHARED
