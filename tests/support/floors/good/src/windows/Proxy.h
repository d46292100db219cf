/*
 * Forward-declares Proxy as an incomplete type, with no includes of its own.
 */
#pragma once

class Proxy;
