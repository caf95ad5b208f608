// The resources of this library are registered by Qt's generated initialiser; this unit
// only gives the static library an object of its own.
namespace zumbelo::assets {
int linked() { return 1; }
} // namespace zumbelo::assets
