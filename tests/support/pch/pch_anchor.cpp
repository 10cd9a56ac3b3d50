// Compiles the shared precompiled headers of the client tests (see CMakeLists.txt).
