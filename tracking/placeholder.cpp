// placeholder until the first class of this library lands; remove it then
