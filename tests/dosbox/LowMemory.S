// LOWMEM.COM PARAGRAPHS PROGRAM [WORD...]: runs PROGRAM with exactly
// PARAGRAPHS (hexadecimal) of free memory, for the tests of the memory plan.
//
// It takes every free block for itself, then gives back PARAGRAPHS at the top
// of the largest one, so that DOS loads the program (its environment copy,
// PSP and image) from that memory alone. Exits with the program's exit code,
// 250 when DOS refuses to load it, 251 when the memory cannot be arranged.
        .code16
        .text
        .globl start
start:
        movw    $stackTop, %sp
        // Keep 4 KB for this program; ES is the PSP.
        movw    $0x4A00, %ax
        movw    $0x0100, %bx
        int     $0x21
        jc      failed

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
        shlw    $4, %dx
        orb     %al, %dl
        jmp     nextDigit
digitsDone:
        decw    %si
        movw    %dx, wanted
        call    skipBlanks

        // The program's name, up to a blank or the CR.
        movw    $programName, %di
copyName:
        lodsb
        cmpb    $' ', %al
        je      nameDone
        cmpb    $0x0D, %al
        je      nameDone
        stosb
        jmp     copyName
nameDone:
        movb    $0, (%di)
        decw    %si

        // Its command tail: everything behind the name, blank included.
        movw    $childTail + 1, %di
        xorw    %cx, %cx
copyTail:
        lodsb
        stosb
        cmpb    $0x0D, %al
        je      tailDone
        incw    %cx
        jmp     copyTail
tailDone:
        movb    %cl, childTail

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
        jc      failed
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
        jbe     failed
        decw    %bx
        jz      failed
        movw    largestSegment, %es
        movw    $0x4A00, %ax
        int     $0x21
        pushw   %ds
        popw    %es
        jc      failed

        movw    %ds, tailSegment
        movw    %ds, firstFcb + 2
        movw    %ds, secondFcb + 2
        movw    $0x4B00, %ax
        movw    $programName, %dx
        movw    $parameterBlock, %bx
        int     $0x21
        // EXEC keeps nothing but CS:IP for certain.
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movw    %bx, %ss
        movw    $stackTop, %sp
        jc      refused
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

skipBlanks:
        cmpb    $' ', (%si)
        jne     1f
        incw    %si
        jmp     skipBlanks
1:      ret

wanted:         .word 0
largestSize:    .word 0
largestSegment: .word 0
parameterBlock:
                .word 0                 // the environment: a copy of this program's
                .word childTail
tailSegment:    .word 0
firstFcb:       .word 0x5C, 0
secondFcb:      .word 0x6C, 0
childTail:      .space 130
programName:    .space 80

// The top of the 4 KB this program keeps.
        .set    stackTop, 0x0FFE
