// skerrow: the program's entry (see entry.h).
#include "entry.h"

int main(int argc, char** argv) { return skerrow::Main(argc, argv, {}); }
