// The resource tree is linked in as an object library of its own; this file
// only gives the static library that carries it a translation unit.
namespace Lumo {
int resourcesAnchor = 0;
}
