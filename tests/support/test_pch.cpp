// The translation unit that precompiles test_pch.hpp for the test programs
// (target pyr_test_pch); it has nothing of its own.
