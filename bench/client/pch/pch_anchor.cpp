// Compiles the client benchmarks' shared precompiled header (see CMakeLists.txt).
