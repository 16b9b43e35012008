// The test support library: the reference lookup, the end-to-end runner and
// the dictionary generators live beside this file.
