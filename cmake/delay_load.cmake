# Writes the trampolines through which a program calls a delay-loaded shared library (see
# lvx_delay_load in lvx.cmake): cmake -DLIBRARY=<file> -DOUTPUT=<source> -DNM=<nm>
# -DREADELF=<readelf> -P delay_load.cmake
get_filename_component(file "${LIBRARY}" REALPATH)
execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
  message(FATAL_ERROR "no shared library name in ${file}")
endif()
set(soname ${CMAKE_MATCH_1})
execute_process(COMMAND ${NM} -D --defined-only ${file} OUTPUT_VARIABLE listing
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list the symbols of ${file}")
endif()
# Functions and indirect functions of the default version; their names are C identifiers. Weak
# ones are left out: those are inline code that the program and other libraries define too.
string(REGEX MATCHALL "[0-9a-f]+ [Ti] [A-Za-z_][A-Za-z0-9_]*(@@[A-Za-z0-9_.]+)?\n" entries
       "${listing}")
string(REGEX REPLACE "[0-9a-f]+ [Ti] ([A-Za-z_][A-Za-z0-9_]*)(@@[A-Za-z0-9_.]+)?\n" "\\1" names
       "${entries}")
if(NOT names)
  message(FATAL_ERROR "${file} exports no function")
endif()
# Each trampoline jumps through its slot, which first holds a stub that passes the slot to the
# common resolver in r11 (a register that no call passes an argument in).
string(REGEX REPLACE "([^;]+);?" "\
	.text
	.globl \\1
	.hidden \\1
	.type \\1, @function
\\1:
	jmp *.Ls.\\1(%rip)
.Lr.\\1:
	lea .Ls.\\1(%rip), %r11
	jmp .Lresolve
	.data
	.p2align 3
.Ls.\\1:
	.quad .Lr.\\1
	.quad .Ln.\\1
	.section .rodata.str1.1, \"aMS\", @progbits, 1
.Ln.\\1:
	.asciz \"\\1\"
" trampolines "${names}")
file(WRITE ${OUTPUT} "\
// Written by cmake/delay_load.cmake from ${file}.
__asm__(R\"lvx(
	.data
	.p2align 3
.Llibrary:
	.quad .Lsoname
	.quad 0
	.section .rodata.str1.1, \"aMS\", @progbits, 1
.Lsoname:
	.asciz \"${soname}\"
	.text
	// Keeps the argument registers (and al, the vector count of a variadic call) across the
	// resolver, then jumps to the function as its caller called it.
.Lresolve:
	push %rdi
	push %rsi
	push %rdx
	push %rcx
	push %r8
	push %r9
	push %rax
	sub $128, %rsp
	movdqu %xmm0, 0(%rsp)
	movdqu %xmm1, 16(%rsp)
	movdqu %xmm2, 32(%rsp)
	movdqu %xmm3, 48(%rsp)
	movdqu %xmm4, 64(%rsp)
	movdqu %xmm5, 80(%rsp)
	movdqu %xmm6, 96(%rsp)
	movdqu %xmm7, 112(%rsp)
	lea .Llibrary(%rip), %rdi
	mov %r11, %rsi
	call lvxResolveDelayed@PLT
	mov %rax, %r11
	movdqu 0(%rsp), %xmm0
	movdqu 16(%rsp), %xmm1
	movdqu 32(%rsp), %xmm2
	movdqu 48(%rsp), %xmm3
	movdqu 64(%rsp), %xmm4
	movdqu 80(%rsp), %xmm5
	movdqu 96(%rsp), %xmm6
	movdqu 112(%rsp), %xmm7
	add $128, %rsp
	pop %rax
	pop %r9
	pop %r8
	pop %rcx
	pop %rdx
	pop %rsi
	pop %rdi
	jmp *%r11
${trampolines}	.text
)lvx\");
")
