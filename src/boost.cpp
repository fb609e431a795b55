// The compiled parts of Asio and Beast (their reactor, scheduler, HTTP field
// tables and parsers, TLS engine), built once here instead of inline in every
// file that includes them; see sw_boost in cmake/Sablewick.cmake.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
