/*
 * Names Engine without defining it, enough for pointers and references.
 */
#pragma once

class Engine;
