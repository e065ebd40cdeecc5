/* Exports the first PDFium function only; every other export is missing. */
void FPDF_InitLibrary(void) {}
