/*
 * Forward-declares Store; pointers and references to it need no more.
 */
#pragma once

class Store;
