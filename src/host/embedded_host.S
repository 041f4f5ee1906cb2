/* The host executable and its version text, carried inside the agent. */
#ifdef _WIN32
  .section .rdata,"dr"
#else
  .section .rodata
#endif
  .balign 16
  .global ombrix_host_payload_begin
  .global ombrix_host_payload_end
ombrix_host_payload_begin:
  .incbin OMBRIX_HOST_PAYLOAD
ombrix_host_payload_end:
  .byte 0
  .global ombrix_host_version_begin
  .global ombrix_host_version_end
ombrix_host_version_begin:
  .incbin OMBRIX_HOST_VERSION_FILE
ombrix_host_version_end:
  .byte 0
#ifndef _WIN32
  .section .note.GNU-stack,"",@progbits
#endif
