function t = texts(file, channel)
%KXD.TEXTS  The texts of a text channel.
%   T = KXD.TEXTS(FILE, CHANNEL) returns a struct with name, time (n x 1,
%   seconds) and text (n x 1 cell array of texts).
%
%   See also KXD.INFO, KXD.READ.
  if nargin ~= 2
    error('kxd:usage', 'kxd.texts: use kxd.texts(file, channel)');
  end
  t = kxd.call('texts', file, channel);
end
