/* A library with read-only data of many pages and writable data, loaded by
   the resident-pages test to watch which of its pages stay mapped. */
#define PAGES 64
#define PAGE 4096

/* Filled, so both live in the file (not zero pages made at load time). */
#define ROW(v) v, v, v, v, v, v, v, v
const unsigned char fixture_blob[PAGES * PAGE] __attribute__((aligned(PAGE))) = {ROW(7)};
unsigned char fixture_data[PAGES * PAGE] __attribute__((aligned(PAGE))) = {ROW(9)};

const unsigned char* fixture_blob_page(int i) { return fixture_blob + i * PAGE; }
unsigned char* fixture_data_page(int i) { return fixture_data + i * PAGE; }
