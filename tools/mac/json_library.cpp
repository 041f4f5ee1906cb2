// Boost.JSON's compiled part, once for this program and its tests.
#include <boost/json/src.hpp>
