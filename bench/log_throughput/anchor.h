#pragma once
#ifdef __cplusplus
extern "C" {
#endif
/* Appends lines "DATE - anchor: w0 N xxx..." to path, one write(2) each; the seconds it took, or -1. */
double AnchorWriteLines(const char* path, int lines, int payloadBytes);
#ifdef __cplusplus
}
#endif
